// The terminal drawer in a real browser against the demonstration host, with
// the fake runtime serving a real shell behind the app's control directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import {
  useDashboard, watchErrors, loginMock, startFakeRuntime, eventually,
} from './lib.mjs';

// The fake runtime serves shells behind redis's control directory.
const ctx = useDashboard({ MOCK: '1' }, async ({ dash }) => {
  const control = join(dash.dir, 'vyr-dashboard-mock', 'state-root', 'apps', 'redis', 'control');
  mkdirSync(control, { recursive: true });
  const runtime = await startFakeRuntime([control]);
  return () => runtime.stop();
});

// The text on the terminal's screen.
async function screenText(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('#drawer .xterm-rows > div'))
      .map((row) => row.textContent)
      .join('\n'));
}

async function typeLine(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

test('type into the shell, resize the drawer, exit', async () => {
  const page = await ctx.browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = watchErrors(page);
  await loginMock(page, ctx.dash);
  await page.evaluate(() => window.htmx.ajax('GET', '/partials/termpane/redis/1', '#drawer'));
  const status = page.locator('[data-term-status]');
  await eventually(async () => (await status.textContent()) === 'connected');
  assert.match(await page.locator('#drawer').textContent(), /terminal · redis\.1/);

  await typeLine(page, 'echo hel""lo');
  await eventually(async () => (await screenText(page)).includes('hello'));

  await typeLine(page, 'stty size');
  const before = await eventually(async () => (await screenText(page)).match(/^(\d+) (\d+)\s*$/m));
  const colsBefore = Number(before[2]);

  // Drag the drawer's handle to make it narrower; the shell follows.
  const handle = page.locator('[data-drawer-resize]');
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 300, box.y + 200, { steps: 5 });
  await page.mouse.up();
  await typeLine(page, 'clear; stty size');
  const after = await eventually(async () => {
    const m = (await screenText(page)).match(/^(\d+) (\d+)\s*$/m);
    return m && Number(m[2]) < colsBefore ? m : null;
  });
  assert.ok(Number(after[2]) < colsBefore, `${after[2]} < ${colsBefore}`);

  await typeLine(page, 'exit');
  await eventually(async () => (await status.textContent()) === 'shell exited');
  await eventually(async () => (await screenText(page)).includes('[session closed]'));
  await page.locator('#drawer button', { hasText: '✕ close' }).click();
  assert.equal(await page.evaluate(() => document.getElementById('drawer').children.length), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
