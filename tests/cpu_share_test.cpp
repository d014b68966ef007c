// The quota and processor figures a formatting thread is started by, read
// from hierarchies and /proc/stat files made here as Linux lays them out.
#include "cpu_share.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support.hpp"

namespace {

using namespace kovrel::cpu_share;
namespace test = kovrel::test;

struct quota_case {
    const char* name;
    const char* membership;                    // /proc/self/cgroup
    std::map<std::string, std::string> files;  // under the cgroup root
    double processors;
};

class quota : public ::testing::TestWithParam<quota_case> {};

TEST_P(quota, is_the_tightest_on_the_way_up) {
    const test::scratch_dir dir;
    const std::string root = dir.path("cgroup");
    for (const auto& [name, content] : GetParam().files) {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
        dir.write("cgroup/" + name, test::bytes(content.begin(), content.end()));
    }
    const std::string membership = GetParam().membership;
    const std::string self = dir.write("self-cgroup", test::bytes(membership.begin(), membership.end()));
    EXPECT_DOUBLE_EQ(tightest_quota(self, root), GetParam().processors);
}

INSTANTIATE_TEST_SUITE_P(
    cgroup, quota,
    ::testing::Values(
        quota_case{"none_anywhere", "0::/a/b\n", {{"a/b/cpu.max", "max 100000\n"}, {"a/cpu.max", "max 100000\n"}}, 0},
        quota_case{
            "v2_on_a_parent_only", "0::/a/b\n", {{"a/b/cpu.max", "max 100000\n"}, {"a/cpu.max", "100000 100000\n"}}, 1},
        quota_case{"v2_own_tighter_than_the_parent",
                   "0::/a/b\n",
                   {{"a/b/cpu.max", "50000 100000\n"}, {"a/cpu.max", "300000 100000\n"}},
                   0.5},
        quota_case{"v1_on_a_parent_only",
                   "12:pids:/a/b\n4:cpu,cpuacct:/a/b\n1:name=systemd:/a/b\n",
                   {{"cpu,cpuacct/a/b/cpu.cfs_quota_us", "-1\n"},
                    {"cpu,cpuacct/a/b/cpu.cfs_period_us", "100000\n"},
                    {"cpu,cpuacct/a/cpu.cfs_quota_us", "150000\n"},
                    {"cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"},
                    {"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                    {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                   1.5},
        quota_case{"v1_cpu_alone_at_its_root",
                   "1:cpu:/\n",
                   {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
                   2},
        // Both kinds at once: v1's cpu controller and v2 under unified/.
        quota_case{"hybrid_takes_the_tighter",
                   "1:cpu:/a\n0::/a\n",
                   {{"cpu/a/cpu.cfs_quota_us", "300000\n"},
                    {"cpu/a/cpu.cfs_period_us", "100000\n"},
                    {"unified/cpu.max", "200000 100000\n"}},
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

test::bytes text(const std::string& s) { return test::bytes(s.begin(), s.end()); }

// Processors 0 to 3 of eight, a few ticks apart: processor 0 busy, 1 and 3
// idle, 2 with no tick in between, 5 (not ours) busy.
TEST(processors, busy_between_two_readings_counts_the_ones_the_process_may_use) {
    const test::scratch_dir dir;
    const std::string before = dir.write("before", text("cpu  900 0 300 9000 10 0 5 0 0 0\n"
                                                        "cpu0 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "cpu1 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "cpu2 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "cpu3 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "cpu5 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "intr 123 4 5\n"
                                                        "cpu9 1 1 1 1 1 1 1 1 1 1\n"));
    const std::string after = dir.write("after", text("cpu  990 0 300 9003 10 0 5 0 0 0\n"
                                                      "cpu0 101 0 51 1000 1 0 1 0 0 0\n"
                                                      "cpu1 100 0 50 1001 1 0 1 0 0 0\n"
                                                      "cpu2 100 0 50 1000 1 0 1 0 0 0\n"
                                                      "cpu3 100 0 50 1001 2 0 1 0 0 0\n"
                                                      "cpu5 190 0 50 1000 1 0 1 0 0 0\n"));
    const std::vector<ticks> a = read_ticks(before, {0, 1, 2, 3});
    ASSERT_EQ(a.size(), 4U);
    EXPECT_EQ(a[0].cpu, 0);
    EXPECT_EQ(a[0].busy, 151U);   // user, nice, system, irq, softirq, steal
    EXPECT_EQ(a[0].idle, 1001U);  // idle, iowait
    // Busy 1 of the 3 that ticked, for 4: 4/3.
    EXPECT_DOUBLE_EQ(busy_between(a, read_ticks(after, {0, 1, 2, 3})), 4.0 / 3.0);
    // Readings with no tick between them tell nothing.
    EXPECT_DOUBLE_EQ(busy_between(a, a), -1);
    EXPECT_TRUE(read_ticks(dir.path("missing"), {0}).empty());
}

// A processor gone between the two readings (unplugged, or a CPU set that
// shrank): only those in both count, and with none in both, the readings
// tell nothing.
TEST(processors, one_gone_between_the_readings_is_left_out) {
    const test::scratch_dir dir;
    const std::string before = dir.write("before", text("cpu0 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "cpu1 100 0 50 1000 1 0 1 0 0 0\n"
                                                        "cpu2 100 0 50 1000 1 0 1 0 0 0\n"));
    const std::string after = dir.write("after", text("cpu0 101 0 51 1000 1 0 1 0 0 0\n"
                                                      "cpu1 100 0 50 1002 1 0 1 0 0 0\n"));
    const std::vector<ticks> a = read_ticks(before, {0, 1, 2});
    ASSERT_EQ(a.size(), 3U);
    // Processor 2 is gone: busy 1 of the 2 left, for 3.
    EXPECT_DOUBLE_EQ(busy_between(a, read_ticks(after, {0, 1, 2})), 3.0 / 2.0);
    EXPECT_DOUBLE_EQ(busy_between(a, read_ticks(after, {0})), 3.0);
    EXPECT_DOUBLE_EQ(busy_between(a, {}), -1);
    EXPECT_DOUBLE_EQ(busy_between({}, read_ticks(after, {0, 1})), -1);
}

}  // namespace
