// The shared layout in a real browser: assets load cleanly, the navigation
// marks the current section, and the drawer width survives a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useDashboard, watchErrors, createAccount } from './lib.mjs';

const ctx = useDashboard();

test('first boot: setup with the printed token lands on the overview', async () => {
  const page = await ctx.browser.newPage();
  const errors = watchErrors(page);
  await createAccount(page, ctx.dash);
  assert.equal(await page.title(), 'vyr · apps');
  // app.css applied: the body gets the ground colour.
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(14, 10, 7)');
  // htmx loaded and running.
  assert.equal(await page.evaluate(() => typeof window.htmx), 'object');
  assert.equal(await page.locator('nav a[aria-current=page]').textContent(), 'apps');
  assert.match(await page.locator('footer').textContent(), /everything is a file[\s\S]*0\.1\.48/);
  assert.ok(await page.locator('form[action="/logout"] button').isVisible());
  assert.deepEqual(errors, []);
  await page.close();
});

test('drawer width is restored from local storage and follows a drag', async () => {
  const page = await ctx.browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${ctx.dash.base}/login`);
  await page.evaluate(() => localStorage.setItem('drawerW', '600px'));
  await page.reload();
  const width = await page.evaluate(() =>
    document.documentElement.style.getPropertyValue('--drawer-w'));
  assert.equal(width, '600px');

  // A resize handle in the drawer drags the width, clamped to 320 px.
  await page.evaluate(() => {
    document.getElementById('drawer').innerHTML =
      '<div style="position:fixed;right:0;top:0;height:100%;width:var(--drawer-w)">' +
      '<div data-drawer-resize style="width:8px;height:100%"></div></div>';
  });
  const handle = page.locator('[data-drawer-resize]');
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + 2, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(1300, box.y + 100, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => localStorage.getItem('drawerW')), '320px');
  await page.close();
});

test('login page shows no logout button and no current section', async () => {
  const page = await ctx.browser.newPage();
  await page.context().clearCookies();
  await page.goto(`${ctx.dash.base}/login`);
  assert.equal(await page.locator('form[action="/logout"]').count(), 0);
  assert.equal(await page.locator('nav a[aria-current=page]').count(), 0);
  await page.close();
});
