// The big library the windows are measured with, made through the test
// transport: TAPES tapes with designs (a few tracks each), one tape of
// BIG tracks ("Big Twenty K", endless; unless bigTape is false) and the BIG files' paths, for a queue.
// Every track is a link to one short tone, so the data is cheap to make.
import fs from 'node:fs';
import path from 'node:path';

const STYLES = ['classic', 'stripes80', 'neon80', 'wedge80', 'techno', 'blocks', 'fullband', 'retro'];
export const BIG_TAPE = 'Big Twenty K';

export async function makeLibrary(H, W, { tapes = 2000, big = 20000, perTape = 8, bigTape = true } = {}) {
  const music = path.join(W.root, 'music');
  const tone = H.makeTone(music, 'tone.mp3', { secs: 2, freq: 440, title: 'Tone', artist: 'Bench' });
  const links = [];
  for (let i = 0; i < big; i++) {
    const f = path.join(music, `song${String(i).padStart(5, '0')}.mp3`);
    fs.symlinkSync(tone, f);
    links.push(f);
  }
  if (bigTape) {
    await W.server.invoke('create_cassette', { name: BIG_TAPE, lengthMin: 0, color: '#c05c35', design: '' });
    await W.server.invoke('add_to_cassette', { name: BIG_TAPE, paths: links, side: 0 });
  }
  for (let i = 0; i < tapes; i++) {
    const name = `Tape ${String(i).padStart(4, '0')}`;
    const design = JSON.stringify({ layout: STYLES[i % STYLES.length], shell: 'standard', artist: 'Artist ' + i });
    await W.server.invoke('create_cassette', { name, lengthMin: 90, color: '#c05c35', design });
    await W.server.invoke('add_to_cassette', { name, paths: links.slice((i * perTape) % (big - perTape), (i * perTape) % (big - perTape) + perTape), side: 0 });
  }
  return { links };
}
