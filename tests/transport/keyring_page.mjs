// The real deck page in Chromium against a running test server, for
// keyring_prompt_test.sh: it reports what the account entry says, step by
// step, into files in STEPS, and waits for the script's go-ahead between steps.
//
//   node keyring_page.mjs BASE_URL STEPS
//
//   STEPS/loaded     the entry once the deck has asked the account's status
//   STEPS/panel      written once a second window (the tapes panel) has loaded
//   STEPS/go-menu    (from the script) open the deck's menu
//   STEPS/menu       the entry once the menu's question has been answered
import fs from 'node:fs';
import path from 'node:path';

import { Shell, waitFor } from '../browser/harness.mjs';

const [base, steps] = process.argv.slice(2);
const root = fs.mkdtempSync(path.join(steps, 'browser-'));
const shell = await Shell.launch(base, root);
function say(name, text) {
  fs.writeFileSync(path.join(steps, name + '.part'), text);
  fs.renameSync(path.join(steps, name + '.part'), path.join(steps, name));
}
const entry = (page) => page.evaluate(() => {
  const el = document.getElementById('dmAccount');
  return el ? el.textContent : '';
});
// The entry's first answer: the status question of the page's load has come back.
const answered = (page) => page.evaluate(() => window.__accountAnswered === true);
const INITIAL = 'Connect account…';

try {
  const context = shell.context;
  // Marks the first reply to account_status, whatever it says.
  await context.addInitScript(() => {
    const real = window.fetch;
    window.fetch = async (...args) => {
      const reply = await real(...args);
      if (String(args[0]).endsWith('/invoke/account_status')) window.__accountAnswered = true;
      return reply;
    };
  });
  const deck = await shell.open('main');
  // The start may wait for the script to answer the keyring's prompt.
  await waitFor(() => answered(deck), { timeout: 150000, message: 'the deck asked the account status' });
  // The reply has come; the page writes the entry once it has read its body,
  // a moment later on a busy machine. An entry that stays as it was is
  // reported as such after the wait.
  await waitFor(async () => (await entry(deck)) !== INITIAL, { timeout: 60000 }).catch(() => {});
  say('loaded', await entry(deck));

  // Another window of the program loads, as panels do.
  const panel = await shell.open('lib', { size: { width: 496, height: 420 } });
  await waitFor(() => answered(panel), { timeout: 150000, message: 'the panel asked the account status' });
  say('panel', await entry(panel));

  await waitFor(() => fs.existsSync(path.join(steps, 'go-menu')), { timeout: 300000, message: 'the go-ahead' });
  await deck.click('#deckMenuBtn');
  await waitFor(async () => (await entry(deck)) !== (fs.readFileSync(path.join(steps, 'loaded'), 'utf8') || INITIAL),
    { timeout: 150000, message: 'the menu changed the entry' }).catch(() => {});
  say('menu', await entry(deck));
  if (shell.consoleErrors.length) say('errors', shell.consoleErrors.join('\n'));
} catch (e) {
  say('failed', String((e && e.stack) || e));
} finally {
  await shell.close();
  fs.rmSync(root, { recursive: true, force: true });
}
