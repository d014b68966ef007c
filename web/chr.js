// The CHR pages of an iNES ROM: where they are in the file, and each 8 KiB
// page drawn as the 512 tiles of 8x8 pixels it holds, 16 tiles a row.
// A tile is 16 bytes: eight rows of its low bit plane, then eight of its
// high one; the leftmost pixel is the highest bit.

export const pageSize = 8192;
export const tileSize = 16;
export const tilesPerRow = 16;
// The four values of a pixel, as greys from black to white.
export const greys = [
    [0, 0, 0],
    [85, 85, 85],
    [170, 170, 170],
    [255, 255, 255],
];

// What the header (as the core reads it) says of the CHR data, and what a
// file of `length` bytes holds of it.
export function chrLayout(header, length) {
    const pages = Math.ceil(header.chrBytes / pageSize);
    const start = header.chrStart;
    const promised = header.chrBytes;
    const held = Math.max(0, Math.min(promised, length - start));
    return { pages, start, promised, held, missing: promised - held };
}

// Draws CHR page `page` (from 0) into `canvas`, one canvas pixel per tile
// pixel (128 x 256); tiles the file does not hold are left transparent.
export function drawPage(canvas, rom, layout, page) {
    canvas.width = tilesPerRow * 8;
    canvas.height = (pageSize / tileSize / tilesPerRow) * 8;
    const context = canvas.getContext("2d");
    const image = context.createImageData(canvas.width, canvas.height);
    const base = layout.start + page * pageSize;
    const end = layout.start + layout.held;
    for (let tile = 0; tile < pageSize / tileSize; ++tile) {
        const at = base + tile * tileSize;
        if (at + tileSize > end) break;
        const left = (tile % tilesPerRow) * 8;
        const top = Math.floor(tile / tilesPerRow) * 8;
        for (let row = 0; row < 8; ++row) {
            const low = rom[at + row];
            const high = rom[at + row + 8];
            for (let column = 0; column < 8; ++column) {
                const bit = 7 - column;
                const value = ((low >> bit) & 1) | (((high >> bit) & 1) << 1);
                const p = ((top + row) * canvas.width + left + column) * 4;
                image.data.set(greys[value], p);
                image.data[p + 3] = 255;
            }
        }
    }
    context.putImageData(image, 0, 0);
}
