'use strict';
// The terminal page's file features in real Chromium against the real server, a throw-away
// account and its real tmux: download sequences, image paste, copying, the mouse selection, the
// text view, and links to files and web addresses.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const { startServer, root, binary } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret } = require('./lib/tokens');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const artifacts = path.join(root, 'test-artifacts');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const waitScreen = (page, re, timeoutMs) =>
  until(`${re} on screen`, async () => re.test(await screenText(page)), timeoutMs);

const PROMPT = /\$ *$/m;

// Types a command line into the shown session and presses Enter.
async function run(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

// The viewport point at the middle of a cell of the shown terminal: the first visible row whose
// text includes `text`, at `text`'s column plus `dx`.
function cellPoint(page, text, dx = 0) {
  return page.evaluate(([t, d]) => {
    const { term } = corvaneDebug.terminals.get(corvaneDebug.currentSession);
    const buf = term.buffer.active;
    for (let row = 0; row < term.rows; row++) {
      const s = buf.getLine(buf.viewportY + row).translateToString(false);
      const col = s.indexOf(t);
      if (col < 0) continue;
      const box = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      const w = box.width / term.cols;
      const h = box.height / term.rows;
      return { x: box.left + (col + d + 0.5) * w, y: box.top + (row + 0.5) * h, row, col };
    }
    return null;
  }, [text, dx]);
}

const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');

test('terminal page: files, copying and links', async (t) => {
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  const browser = await launchBrowser();
  fs.mkdirSync(artifacts, { recursive: true });
  // The download command, where the user can run it.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pf-'));
  fs.chmodSync(bin, 0o755);
  fs.writeFileSync(path.join(bin, 'download'), execFileSync(binary, ['download-script']), { mode: 0o755 });
  t.after(async () => {
    await browser.close().catch(() => {});
    await srv.stop();
    fixture.cleanup();
    fs.rmSync(bin, { recursive: true, force: true });
  });

  const desk = await newPage(browser, { viewport: { width: 1200, height: 700 }, acceptDownloads: true });
  const { page, context } = desk;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: srv.url });
  await page.goto(srv.url + '/login');
  await page.fill('#username', user.name);
  await page.fill('#password', user.password);
  await Promise.all([page.waitForURL(srv.url + '/'), page.click('button[type=submit]')]);
  await waitScreen(page, PROMPT);

  await t.test('download sequences in the output pipeline', async () => {
    const seq = (body, end = '\x07') => `\x1b]FILE;${body}${end}`;
    const osc777 = (body, end = '\x07') => `\x1b]777;${body}${end}`;
    const note = (n) => `\r\n\x1b[32m[download]\x1b[0m ${n}`;
    const cases = [
      { what: 'base64 keys, a path with a space',
        msgs: [`a${seq(`download:path_b64=${b64('/srv/my dir/r.pdf')},name_b64=${b64('报告 1.pdf')}`)}b`],
        written: ['ab'], downloads: [['/srv/my dir/r.pdf', '报告 1.pdf']] },
      { what: 'plain keys', msgs: [seq('download:path=/srv/r.pdf,name=r.pdf')],
        written: [], downloads: [['/srv/r.pdf', 'r.pdf']] },
      { what: 'no name: the note shows the path', msgs: [seq('download:path=/srv/r.pdf')],
        written: [], downloads: [['/srv/r.pdf', '']] },
      { what: 'a relative path starts nothing', msgs: [`x${seq('download:path=r.pdf,name=r')}y`], written: ['xy'], downloads: [] },
      { what: 'no path', msgs: [seq('download:name=r')], written: [], downloads: [] },
      { what: 'invalid base64 wins over a plain path', msgs: [seq('download:path_b64=%%%,path=/srv/r.pdf')], written: [], downloads: [] },
      { what: 'an empty base64 value falls back to the plain key', msgs: [seq('download:path_b64=,path=/srv/r.pdf')],
        written: [], downloads: [['/srv/r.pdf', '']] },
      { what: 'a later pair replaces an earlier one, parts without a key are skipped',
        msgs: [seq('download:path=/a,=x,junk,path=/b,name=n')], written: [], downloads: [['/b', 'n']] },
      { what: 'not the download action', msgs: [seq('upload:path=/srv/r.pdf')], written: [], downloads: [] },
      { what: 'an OSC 777 notification disappears', msgs: [`1${osc777('notify;title;body')}2`], written: ['12'], downloads: [] },
      { what: 'two sequences: OSC 777 first', msgs: [`${seq('download:path=/f')}-${osc777('download:path=/s')}`],
        written: ['-'], downloads: [['/s', ''], ['/f', '']] },
      { what: 'ended by ESC \\', msgs: [seq('download:path=/st,name=st', '\x1b\\')], written: [], downloads: [['/st', 'st']] },
      { what: 'inside tmux\'s envelope: the rest of the envelope goes on',
        msgs: [`\x1bPtmux;\x1b${seq('download:path=/w')}\x1b\\`], written: ['\x1bPtmux;\x1b\x1b\\'], downloads: [['/w', '']] },
      { what: 'a binary message with a sequence is filtered as text',
        msgs: [new TextEncoder().encode(`é${seq('download:path=/bin')}`)], written: ['é'], downloads: [['/bin', '']] },
      { what: 'OSC 777 split across messages: the terminal\'s handler starts it',
        msgs: ['<\x1b]777;download:path=/sp', 'lit,name=n\x07>'], written: ['<\x1b]777;download:path=/sp', 'lit,name=n\x07>'],
        downloads: [['/split', 'n']], screen: '<>' },
      { what: 'OSC FILE split across messages reaches the terminal, which drops it',
        msgs: ['[\x1b]FILE;download:path=/sp', 'lit\x07]'], written: ['[\x1b]FILE;download:path=/sp', 'lit\x07]'], downloads: [], screen: '[]' },
    ];
    const results = await page.evaluate(async (list) => {
      const out = [];
      for (const c of list) {
        const term = corvaneDebug.openTerminal('dl').term;
        const written = [];
        const notes = [];
        const realWrite = term.write.bind(term);
        term.write = (data, cb) => { written.push(typeof data === 'string' ? data : Array.from(data)); return realWrite(data, cb); };
        const realWriteln = term.writeln.bind(term);
        term.writeln = (data, cb) => { notes.push(data); return realWriteln(data, cb); };
        const before = new Set(document.querySelectorAll('iframe'));
        for (const m of c.msgs) corvaneDebug.receive('dl', typeof m === 'string' ? m : new Uint8Array(m).buffer);
        await new Promise((r) => realWrite('', r));
        const frames = [...document.querySelectorAll('iframe')].filter((f) => !before.has(f));
        const downloads = frames.map((f) => {
          const u = new URL(f.src);
          return { pathname: u.pathname, search: u.search, hidden: getComputedStyle(f).display === 'none' };
        });
        frames.forEach((f) => f.remove());
        const line = term.buffer.active.getLine(0).translateToString(true);
        corvaneDebug.removeTerminal('dl');
        out.push({ written, notes, downloads, line });
      }
      return out;
    }, cases.map((c) => ({ msgs: c.msgs.map((m) => (typeof m === 'string' ? m : Array.from(m))) })));
    cases.forEach((c, i) => {
      const r = results[i];
      assert.deepEqual(r.written.map((w) => (typeof w === 'string' ? w : Buffer.from(w).toString())), c.written, c.what);
      assert.deepEqual(r.downloads, c.downloads.map(([p, n]) => ({
        pathname: '/download', search: `?path=${encodeURIComponent(p)}&name=${encodeURIComponent(n)}`, hidden: true,
      })), c.what);
      assert.deepEqual(r.notes, c.downloads.map(([p, n]) => note(n || p)), c.what);
      if (c.screen) assert.equal(r.line, c.screen, c.what);
    });
  });

  await t.test('a sequence printed in the real shell, inside tmux\'s envelope, starts one download', async () => {
    const frames = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/download') frames.push(new URL(r.url()).search); });
    await run(page, `printf '\\033Ptmux;\\033\\033]FILE;download:path_b64=%s,name_b64=%s\\a\\033\\\\' "$(printf '/etc/hostname' | base64)" "$(printf 'h \\345\\220\\215.txt' | base64)"`);
    // (The "[download]" note is written into the terminal behind tmux's back, and tmux's next
    // redraw may cover it: the request is what counts.)
    await until('the download request', () => frames.length > 0);
    await sleep(500);
    assert.deepEqual(frames, [`?path=${encodeURIComponent('/etc/hostname')}&name=${encodeURIComponent('h 名.txt')}`]);
    // Nothing of the sequence is left on the screen, but for the command line that printed it.
    const rest = (await screenText(page)).split('\n').filter((l) => !l.includes('printf'));
    assert.doesNotMatch(rest.join('\n'), /download:|FILE;|tmux;/);
  });

  await t.test('download in the shell: the browser saves the file, through a frame of a page that forbids frames', async () => {
    const content = Buffer.concat([Buffer.from('bytes \x00\xff of a report\n', 'latin1'), require('node:crypto').randomBytes(4096)]);
    const file = path.join(user.home, 'report 1.bin');
    fs.writeFileSync(file, content);
    fs.chownSync(file, user.uid, user.gid);
    const replies = [];
    page.on('response', (r) => { if (new URL(r.url()).pathname === '/download') replies.push(r.headers()); });
    // The typed line stays ASCII: the name's characters come from printf's octal escapes.
    const runs = [
      [`${bin}/download "report 1.bin"`, 'report 1.bin'],
      [`${bin}/download "report 1.bin" "$(printf '\\345\\271\\264\\346\\212\\245 2024.bin')"`, '年报 2024.bin'],
    ];
    for (const [line, name] of runs) {
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 15000 }), run(page, `clear; ${line}`)]);
      assert.equal(download.suggestedFilename(), name);
      assert.ok(Buffer.from(fs.readFileSync(await download.path())).equals(content), `bytes of ${name}`);
    }
    // Right after a flood of output, which tmux may fall behind on (it drops pass-through for a
    // client it has to throw output away for), the request still arrives.
    const [flooded] = await Promise.all([
      page.waitForEvent('download', { timeout: 90000 }),
      run(page, `clear; seq 1 200000; ${bin}/download "report 1.bin" flood.bin`),
    ]);
    assert.equal(flooded.suggestedFilename(), 'flood.bin');
    // Every reply forbids framing, the download's too, and Chromium saved it all the same.
    assert.equal(replies.length, 3);
    for (const h of replies) assert.equal(h['x-frame-options'], 'DENY');
  });

  await t.test('Ctrl+C copies a selection and sends nothing; without one it interrupts', async () => {
    await run(page, 'clear; echo copy-me-please; cat');
    await waitScreen(page, /^copy-me-please$/m);
    await page.evaluate(() => {
      const { term } = corvaneDebug.terminals.get('main');
      const buf = term.buffer.active;
      for (let row = 0; row < term.rows; row++) {
        const s = buf.getLine(buf.viewportY + row).translateToString(true);
        if (s === 'copy-me-please') { term.select(0, buf.viewportY + row, s.length); return; }
      }
    });
    await page.keyboard.press('Control+c');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'copy-me-please');
    assert.equal(await page.evaluate(() => corvaneDebug.terminals.get('main').term.hasSelection()), false);
    // cat still runs: what is typed now comes back from it.
    await run(page, 'still-in-cat');
    await waitScreen(page, /^still-in-cat\nstill-in-cat$/m);
    // Ctrl+Shift+C is the terminal's, selection or not: the page copies nothing.
    await page.evaluate(() => navigator.clipboard.writeText('sentinel'));
    await page.evaluate(() => corvaneDebug.terminals.get('main').term.selectAll());
    await page.keyboard.press('Control+Shift+C');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sentinel');
    // Without a selection Ctrl+C is the interrupt: cat ends.
    await page.evaluate(() => corvaneDebug.terminals.get('main').term.clearSelection());
    await page.keyboard.press('Control+c');
    await waitScreen(page, /^still-in-cat\n\^C\n.*\$ *$/m);
  });

  await t.test('text view: the session\'s history as text, closed back to the terminal', async () => {
    await run(page, 'echo text-view-marker');
    await waitScreen(page, /^text-view-marker$/m);
    await page.click('#mobile-select-btn');
    await until('capture shown', async () => /text-view-marker/.test(await page.textContent('#text-overlay-content')));
    const view = await page.evaluate(() => {
      const o = document.getElementById('text-overlay');
      const c = document.getElementById('text-overlay-content');
      const cs = getComputedStyle(o);
      return {
        open: o.classList.contains('open'), z: cs.zIndex, bg: cs.backgroundColor,
        hint: document.querySelector('.overlay-header span').textContent,
        close: document.getElementById('text-overlay-close').textContent,
        trailing: /\s$/.test(c.textContent), select: getComputedStyle(c).userSelect,
      };
    });
    assert.deepEqual(view, {
      open: true, z: '500', bg: 'rgb(13, 17, 23)', hint: '长按文字以选择复制', close: '关闭', trailing: false, select: 'text',
    });
    await page.screenshot({ path: path.join(artifacts, 'text-view.png') });
    await page.click('#text-overlay-close');
    assert.equal(await page.evaluate(() => document.getElementById('text-overlay').classList.contains('open')), false);
    assert.equal(await page.evaluate(() => document.activeElement === corvaneDebug.terminals.get('main').term.textarea), true);
  });

  await t.test('image paste: the path typed is a file the server made for the user; text pastes stay the terminal\'s', async () => {
    // A 1x1 PNG.
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const paste = (item) => page.evaluate(([kind, data]) => {
      const dt = new DataTransfer();
      if (kind === 'image') dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'shot.png', { type: 'image/png' }));
      else dt.setData('text/plain', data);
      const { term } = corvaneDebug.terminals.get('main');
      term.textarea.focus();
      term.textarea.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, item);
    await page.keyboard.type("clear; stat -c 'owner=%U size=%s mode=%a' ");
    await paste(['image', png]);
    const m = await until('the pasted path', async () => /(\/tmp\/corvane_paste_[0-9a-f]{32}\.png)/.exec(await screenText(page)));
    await page.keyboard.press('Enter');
    t.after(() => fs.rmSync(m[1], { force: true }));
    await waitScreen(page, new RegExp(`^owner=${user.name} size=${Buffer.from(png, 'base64').length} mode=600$`, 'm'));

    await paste(['text', 'echo pasted-$((6*7))']);
    await page.keyboard.press('Enter');
    await waitScreen(page, /^pasted-42$/m);
  });

  await t.test('link providers: what is underlined, and what it opens', async () => {
    // [lines as written (each followed by a hard line break unless it ends in "\\"), the
    // 1-based line asked for, the links expected: [start column, end column, text]].
    const W = 40;
    const longPath = '/home/u/projects/plots/' + 'p'.repeat(12) + '/pic.png';
    const longUrl = 'https://example.org/' + 'a'.repeat(30) + '/end';
    const cases = [
      ['see ./out/plot.PNG now', 1, 'files', [[5, 18, './out/plot.PNG']]],
      ['/var/log/x.jsonl', 1, 'files', [[1, 16, '/var/log/x.jsonl']]],
      ['notes.md docs/notes.md', 1, 'files', [[10, 22, 'docs/notes.md']]],
      ['a/b.txt ../a/b.png', 1, 'files', [[9, 18, '../a/b.png']]],
      ['a/b.pngx', 1, 'files', [[1, 7, 'a/b.png']]],
      ['"/tmp/my file.png" \'/q/x y.svg\' `/b/c\\d.gif`', 1, 'files', []],
      ['cp "/tmp/q.png" /a/b,c(1).png', 1, 'files', [[5, 14, '/tmp/q.png'], [17, 29, '/a/b,c(1).png']]],
      ['(see https://x.org/a?b=1), next', 1, 'urls', [[6, 26, 'https://x.org/a?b=1']]],
      // A file path inside a web address yields to the address.
      ['https://x.org/img.png', 1, 'files', []],
      ['https://x.org/img.png', 1, 'urls', [[1, 21, 'https://x.org/img.png']]],
      // A path split by a hard line break at the end of the line: one link on each line.
      [longPath.slice(0, W) + '\n' + longPath.slice(W), 1, 'files', [[1, W, longPath]]],
      [longPath.slice(0, W) + '\n' + longPath.slice(W), 2, 'files', [[1, longPath.length - W, longPath]]],
      // Two paths on adjacent lines, the first not running to the end: two links.
      ['ls /a/one.png\n/b/two.png', 1, 'files', [[4, 13, '/a/one.png']]],
      ['ls /a/one.png\n/b/two.png', 2, 'files', [[1, 10, '/b/two.png']]],
      // A web address split by a hard break is not joined.
      [longUrl.slice(0, W) + '\n' + longUrl.slice(W), 1, 'urls', [[1, W, longUrl.slice(0, W)]]],
      [longUrl.slice(0, W) + '\n' + longUrl.slice(W), 2, 'urls', []],
      // A soft wrap joins both kinds.
      [longUrl, 1, 'urls', [[1, W, longUrl]]],
      [longUrl, 2, 'urls', [[1, longUrl.length - W, longUrl]]],
      [longUrl, 2, 'files', []],
      ['ls ' + longPath, 2, 'files', [[1, longPath.length + 3 - W, longPath]]],
    ];
    const got = await page.evaluate(async ([list, w]) => {
      const out = [];
      for (const [text, y, kind] of list) {
        const { term } = corvaneDebug.openTerminal('links');
        term.resize(w, 10);
        await new Promise((r) => term.write(text.replace(/\n/g, '\r\n'), r));
        const providers = term._core._linkProviderService.linkProviders.slice(-2);
        const provider = providers[kind === 'files' ? 0 : 1];
        const links = await new Promise((r) => provider.provideLinks(y, r));
        out.push((links || []).map((l) => {
          assert(l.range.start.y === y && l.range.end.y === y && l.decorations.pointerCursor && l.decorations.underline);
          return [l.range.start.x, l.range.end.x, l.text];
        }));
        corvaneDebug.removeTerminal('links');
      }
      function assert(ok) { if (!ok) throw new Error('bad link shape'); }
      return out;
    }, [cases.map(([text, y, kind]) => [text, y, kind]), W]);
    cases.forEach(([text, y, kind, want], i) => assert.deepEqual(got[i], want, `${JSON.stringify(text)} line ${y} ${kind}`));
  });

  await t.test('provideLinks over a full screen of 200-column lines takes under 1 ms a call', async () => {
    const perCall = await page.evaluate(async () => {
      const { term } = corvaneDebug.openTerminal('bench');
      term.resize(200, 50);
      const words = ['ls', '/usr/share/doc/pkg/README.md', 'https://example.org/a/b?c=d', './img/plot.png', 'plain', 'x'.repeat(40), '--flag=1'];
      let text = '';
      for (let r = 0; r < 50; r++) {
        let line = '';
        for (let k = r; line.length < 200; k++) line += words[k % words.length] + ' ';
        text += line.slice(0, 200) + (r < 49 ? '\r\n' : '');
      }
      await new Promise((r) => term.write(text, r));
      const providers = term._core._linkProviderService.linkProviders.slice(-2);
      const times = [];
      for (let round = 0; round < 20; round++) {
        const t0 = performance.now();
        // As the emulator asks on a mouse move: both providers, one line.
        for (let y = 1; y <= 50; y++) for (const p of providers) p.provideLinks(y, () => {});
        times.push((performance.now() - t0) / 100);
      }
      corvaneDebug.removeTerminal('bench');
      // The fastest round: the shared test machine's load only ever adds to it.
      return Math.min(...times);
    });
    console.log(`provideLinks: ${perCall.toFixed(3)} ms a call (fastest of 20 rounds over 50 lines x 2 providers)`);
    assert.ok(perCall < 1, `${perCall} ms`);
  });

  await t.test('clicks open the right view once, in a new page; relative paths through /cwd', async () => {
    const opened = [];
    context.on('page', (p) => opened.push(p));
    await context.route('https://x.org/**', (r) => r.fulfill({ status: 200, contentType: 'text/plain', body: 'x.org\n' }));
    const dir = `/tmp/cvlinks-${user.name}`;
    await run(page, `mkdir -p ${dir}/w && cd ${dir}/w && clear && echo 'see ../a/b.png and /srv/doc.md or https://x.org/img.png'`);
    await waitScreen(page, /^see \.\.\/a\/b\.png and/m);
    const hover = await cellPoint(page, '../a/b.png', 3);
    await page.mouse.move(hover.x, hover.y, { steps: 3 });
    // The emulator shows the link it found with a pointer cursor (and the underline).
    await until('the hovered link', () => page.evaluate(() => document.querySelector('.term-pane.active .xterm-screen').classList.contains('xterm-cursor-pointer')));
    await sleep(200);
    await page.screenshot({ path: path.join(artifacts, 'hovered-link.png') });

    const clickOpens = async (text, dx = 1) => {
      const at = await cellPoint(page, text, dx);
      const before = opened.length;
      await page.mouse.click(at.x, at.y);
      await until(`a page for ${text}`, () => opened.length > before);
      await sleep(800); // a second page would have come by now
      const pages = opened.slice(before);
      const urls = [];
      for (const p of pages) {
        await p.waitForLoadState().catch(() => {});
        urls.push(p.url().replace(srv.url, ''));
        await p.close();
      }
      return urls;
    };
    assert.deepEqual(await clickOpens('../a/b.png'), [`/img?path=${encodeURIComponent(`${dir}/a/b.png`)}`]);
    assert.deepEqual(await clickOpens('/srv/doc.md'), [`/file?path=${encodeURIComponent('/srv/doc.md')}`]);
    assert.deepEqual(await clickOpens('https://x.org/img.png', 16), ['https://x.org/img.png']);
    // The click left the keyboard in the terminal.
    await run(page, 'echo after-link-click');
    await waitScreen(page, /^after-link-click$/m);
    await run(page, 'cd; clear');
  });

  await t.test('mouse selection under tmux mouse mode; a click keeps the keyboard in the terminal', async () => {
    await run(page, 'tmux set -g mouse on; clear; echo 0123456789-drag');
    await waitScreen(page, /^0123456789-drag$/m);
    await page.evaluate(() => document.activeElement.blur());
    const from = await cellPoint(page, '0123456789-drag', 2);
    const to = await cellPoint(page, '0123456789-drag', 6);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, to.y, { steps: 2 });
    await page.mouse.move(to.x, to.y, { steps: 2 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => corvaneDebug.terminals.get('main').term.getSelection()), '2345');
    // tmux saw no drag (it would have entered copy mode and drawn its position marker).
    await sleep(300);
    assert.doesNotMatch(await screenText(page), /\[\d+\/\d+\]/);
    // Dragging backwards selects the same cells.
    await page.mouse.move(to.x, to.y);
    await page.mouse.down();
    await page.mouse.move(from.x, from.y, { steps: 3 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => corvaneDebug.terminals.get('main').term.getSelection()), '2345');
    // The press left the terminal focused: typing reaches the shell.
    await run(page, 'echo typed-after-click');
    await waitScreen(page, /^typed-after-click$/m);
    // (It stays the last test: xterm keeps the mouse reports tmux asked for, and does not
    // underline links while the program takes the mouse.)
  });
});
