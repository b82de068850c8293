// Makes the big library of bench/frontend/scale_data.mjs in ROOT (the folders
// of the browser harness's temp homes: ROOT/home, ROOT/data, …) through this
// build's test transport, for the real program to start from.
// Usage: node bench/desktop/make_library.mjs ROOT [TAPES] [BIG]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const H = await import(path.join(HERE, '../../tests/browser/harness.mjs'));
const D = await import(path.join(HERE, '../frontend/scale_data.mjs'));
const [root, tapes = '2000', big = '20000'] = process.argv.slice(2);
for (const d of ['home', 'data', 'config', 'cache', 'music']) fs.mkdirSync(path.join(root, d), { recursive: true });
await H.writePlayerSettings(root);
const server = await H.startServer(root);
try {
  await D.makeLibrary(H, { root, server }, { tapes: Number(tapes), big: Number(big) });
} finally {
  await server.stop();
}
