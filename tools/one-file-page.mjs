// Makes OUT/kovrel.html, the web page in one file, from the page built in
// OUT: the styles, the page's modules, the worker, the core and its
// WebAssembly binary all inlined, under a Content-Security-Policy that lets
// in only that inlined code (by its hashes) and fetches nothing.
//
// usage: node tools/one-file-page.mjs OUT
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const out = process.argv[2];
const read = (name) => fs.readFileSync(path.join(out, name), "utf8");

// The page's modules, from app.js along their imports, each before those
// that import it; a circle of imports is refused, as the page's design
// keeps none.
const importsOf = (name) => [...read(name).matchAll(/^import \{[^}]*\} from "\.\/([\w-]+\.js)";$/gm)].map((m) => m[1]);
const modules = [];
const visiting = new Set();
const visit = (name, from) => {
    if (modules.includes(name)) return;
    if (visiting.has(name)) throw new Error(`${from} and ${name} import each other, round a circle`);
    visiting.add(name);
    for (const imported of importsOf(name)) visit(imported, name);
    visiting.delete(name);
    modules.push(name);
};
visit("app.js", "index.html");

// The worker as one classic script: fflate, the core, then the worker,
// which finds fflate, createKovrel and kovrelWasm already there.
const wasm = fs.readFileSync(path.join(out, "kovrel-core.wasm")).toString("base64");
const workerSource = `const kovrelWasm = Uint8Array.from(atob("${wasm}"), (c) => c.charCodeAt(0));\n` +
    `${read("fflate.js")}\n${read("kovrel-core.js")}\n${read("worker.js")}`;
const sources = {
    ...Object.fromEntries(modules.map((name) => [name, read(name)])),
    "start-worker.js": `// Starts the worker from its text, inlined here.
const workerSource = ${JSON.stringify(workerSource)};
let workerUrl = null;
export function startWorker() {
    workerUrl ??= URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
    return new Worker(workerUrl);
}
`,
};

// Each module becomes a function's scope that returns what it exports;
// an import takes those names from it.
const scope = (name) => `module_${name.replace(/\W/g, "_")}`;
let bundle = "";
for (const name of modules) {
    const exported = [];
    const body = sources[name]
        .replace(/^import \{([^}]*)\} from "\.\/([\w-]+\.js)";$/gm, (_, names, from) => {
            if (!modules.includes(from)) throw new Error(`${name} imports ${from}, which is not inlined`);
            return `const {${names}} = ${scope(from)};`;
        })
        .replace(/^export (?:async )?(?:function\*?|class|const|let) ([\w$]+)/gm, (whole, exportedName) => {
            exported.push(exportedName);
            return whole.slice("export ".length);
        });
    if (/^\s*(import|export)\b/m.test(body)) throw new Error(`${name}: an import or export this script cannot inline`);
    bundle += `const ${scope(name)} = (() => {\n${body}\nreturn { ${exported.join(", ")} };\n})();\n`;
}
// Nothing in the scripts may end the element early.
const script = bundle.replace(/<\/(script)/gi, "<\\/$1");
const style = read("style.css");
const hash = (text) => `'sha256-${crypto.createHash("sha256").update(text, "utf8").digest("base64")}'`;
const policy = `default-src 'none'; script-src ${hash(script)} 'wasm-unsafe-eval'; style-src ${hash(style)}; ` +
    "img-src data:; worker-src blob:; base-uri 'none'; form-action 'none'";

let page = read("index.html");
const replace = (pattern, by) => {
    if (!pattern.test(page)) throw new Error(`index.html has no ${pattern}`);
    page = page.replace(pattern, () => by);
};
replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, `<meta http-equiv="Content-Security-Policy"\n      content="${policy}">`);
replace(/<link rel="stylesheet" href="style.css">/, `<style>${style}</style>`);
replace(/<script type="module" src="app.js"><\/script>/, `<script type="module">${script}</script>`);
replace(/<p id="not-started" class="notice">[^]*?<\/p>/,
    '<p id="not-started" class="notice">The page\'s scripts have not started: this page needs JavaScript, ' +
    "which this browser has not run for it.</p>");
fs.writeFileSync(path.join(out, "kovrel.html"), page);
