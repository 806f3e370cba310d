import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  METRIC_TITLES, guideFor, historyCells, isStale, jsonPieces, lineTone, listedFiles, logView, stepFont,
} from '../../../web/src/admin/logic.js';

describe('stale data', () => {
  test('never refreshed, or 15 s and older, is stale', () => {
    const cases = [[null, 0, true], [1000, 1000, false], [1000, 15999, false], [1000, 16000, true], [1000, 60000, true]];
    for (const [last, now, stale] of cases) assert.equal(isStale(last, now), stale, `${last} at ${now}`);
  });

  test('the viewer font moves by 0.5 px and stays between 8 and 22 px', () => {
    assert.deepEqual([stepFont(11.5, 1), stepFont(11.5, -1), stepFont(22, 1), stepFont(8, -1), stepFont(21.75, 1)],
      [12, 11, 22, 8, 22]);
  });
});

describe('health history cells', () => {
  test('a full record and a record with missing values', () => {
    const full = {
      Timestamp: '2026-01-05 10:20:00', UptimeMinutes: 30, SuccessJobsCount: 3, FailedJobsCount: 1,
      SuccessJobsAvgElapse: 412, SuccessJobsMinElapse: 120.5, SuccessJobsMaxElapse: 980.25, CpuPercentUsage: 12.36,
      MemoryUsageMB: 87, ThreadCount: 19, HandleCount: 41,
    };
    assert.deepEqual(historyCells(full), {
      timestamp: '2026-01-05 10:20:00', uptime: '30 min', pass: { text: '3 pass', tone: 'good' },
      fail: { text: '1 fail', tone: 'bad' }, avgLatency: '412 ms', minMaxLatency: '120.5 / 980.25 ms',
      cpu: '12.4%', ram: '87 MB', threadsHandles: '19 / 41',
    });
    const sparse = { Timestamp: '2026-01-05 10:30', SuccessJobsCount: 0, FailedJobsCount: 0, SuccessJobsAvgElapse: null,
      SuccessJobsMinElapse: 1.5, SuccessJobsMaxElapse: null };
    assert.deepEqual(historyCells(sparse), {
      timestamp: '2026-01-05 10:30', uptime: '-', pass: { text: '0 pass', tone: '' }, fail: { text: '0 fail', tone: '' },
      avgLatency: '-', minMaxLatency: '-', cpu: '-', ram: '-', threadsHandles: '-',
    });
  });
});

const metricLine = (time, pass, fail) => [time, '1', pass, '', fail, ...Array(16).fill('0')].join('\t');

describe('log view modes', () => {
  test('metric table: by the answer flag, the name or a tab-separated first line; titles from the answer or our own', () => {
    const title = METRIC_TITLES.join('\t');
    const text = [title, metricLine('2026-01-05 10:00', '3', '0'), '', metricLine('2026-01-05 10:10', '2', '1'),
      metricLine('2026-01-05 10:20', '0', '0')].join('\n');
    const cases = [
      [{ isMetricLog: true, selectedFile: 'x.log', headers: ['A', 'B'] }, ['A', 'B']],
      [{ selectedFile: 'logs/Metric-20260101.log' }, METRIC_TITLES],
      [{ selectedFile: 'mtr/mtr-202601.log', headers: [] }, METRIC_TITLES],
      [{ selectedFile: 'other.log' }, METRIC_TITLES],
    ];
    for (const [answer, headers] of cases) {
      const view = logView({ logText: text, ...answer });
      assert.equal(view.mode, 'metric', JSON.stringify(answer));
      assert.deepEqual(view.headers, headers);
      assert.deepEqual(view.rows.map((row) => [row.cells[0], row.tone]),
        [['2026-01-05 10:00', 'good'], ['2026-01-05 10:10', 'bad'], ['2026-01-05 10:20', '']]);
    }
    // A first line with "Pass" but no tab is an ordinary log.
    assert.equal(logView({ logText: 'Pass Jobs were fine\nnext', selectedFile: 'a.log' }).mode, 'plain');
  });

  test('the title line is dropped only when it holds a tab and "timestamp" in any case', () => {
    const rows = (first) => logView({ logText: first + '\n' + metricLine('t', '1', '0'), isMetricLog: true }).rows.length;
    assert.deepEqual([rows('TIMESTAMP\tUsers'), rows('Timestamp only'), rows(metricLine('t0', '1', '0'))], [1, 2, 2]);
  });

  test('pretty JSON only when the whole text is one JSON value', () => {
    const cases = [
      [{ logText: '{"a":1,"b":[true,null]}\n', selectedFile: 'x.log' }, 'json'],
      [{ logText: '  [1, 2]  ', selectedFile: 'x.log' }, 'json'],
      [{ logText: '"just a string"', selectedFile: 'job/one.json' }, 'json'],
      [{ logText: '{"a":1}\n{"a":2}\n', selectedFile: 'job/job-20260101.json' }, 'plain'],
      [{ logText: '{not json}', selectedFile: 'x.log' }, 'plain'],
      [{ logText: '"a string"', selectedFile: 'x.log' }, 'plain'],
    ];
    for (const [answer, mode] of cases) assert.equal(logView(answer).mode, mode, answer.logText);
    assert.deepEqual(logView({ logText: '{"a":1,"b":[true]}', selectedFile: '' }).lines,
      ['{', '  "a": 1,', '  "b": [', '    true', '  ]', '}']);
  });

  test('an empty text, and a filter that ignores case and may leave nothing', () => {
    assert.deepEqual(logView({ logText: '', selectedFile: 'a.log' }), { mode: 'empty' });
    assert.deepEqual(logView({ selectedFile: 'a.log' }), { mode: 'empty' });
    const plain = logView({ logText: 'one [INF]\nTWO [ERR]\nthree', selectedFile: 'a.log' }, 'tWo');
    assert.deepEqual(plain.lines, [{ text: 'TWO [ERR]', tone: 'error' }]);
    assert.equal(logView({ logText: 'one\ntwo', selectedFile: 'a.log' }, 'zz').noMatch, true);
    assert.equal(logView({ logText: '{"k":"V"}', selectedFile: 'a.json' }, 'v').lines.length, 1);
    assert.equal(logView({ logText: metricLine('t', '1', '0'), isMetricLog: true }, 'nope').noMatch, true);
  });

  test('line colours: errors first, then warnings, then information', () => {
    const cases = [
      ['2026-01-01 [ERR] broken', 'error'], ['x Error y', 'error'], ['[WRN] with Error inside', 'error'],
      ['[WRN] slow', 'warning'], ['a Warning', 'warning'], ['[INF] Warning given', 'warning'],
      ['[INF] fine', 'info'], ['[DBG] error in lower case', ''], ['', ''],
    ];
    for (const [line, tone] of cases) assert.equal(lineTone(line), tone, line);
  });

  test('JSON lines are cut into keys, strings, numbers and literals, losing no character', () => {
    const line = '  "k\\"ey": "v: 1", "n": -1.5e3, "t": true, "z": null';
    const pieces = jsonPieces(line);
    assert.equal(pieces.map((p) => p.text).join(''), line);
    assert.deepEqual(pieces.filter((p) => p.kind).map((p) => [p.kind, p.text]), [
      ['key', '"k\\"ey"'], ['string', '"v: 1"'], ['key', '"n"'], ['number', '-1.5e3'], ['key', '"t"'],
      ['literal', 'true'], ['key', '"z"'], ['literal', 'null'],
    ]);
  });
});

describe('log file table', () => {
  const file = (relativePath, lastModifiedUnix) => ({ relativePath, lastModifiedUnix });
  const files = [
    file('err-varkolin-20260105.log', 500), file('varkolin-20260105.log', 900), file('varkolin-20260104.log', 400),
    file('mtr/mtr-202601.log', 800), file('mtr/mtr-202512.log', 300),
    file('job/job-20260105.json', 700), file('job/job-20260104.json', 200), file('job/job-20260103.json', 100),
    { relativePath: 'old/x-1.log', lastModified: '2026-01-05 10:00:00' },
  ];

  test('one per type: the newest metric file, the newest job file, the newest of the top folder', () => {
    assert.deepEqual(listedFiles(files.slice(0, 8), 1).map((f) => f.relativePath),
      ['varkolin-20260105.log', 'mtr/mtr-202601.log', 'job/job-20260105.json']);
    assert.deepEqual(listedFiles(files.slice(0, 8), 2).map((f) => f.relativePath), ['varkolin-20260105.log',
      'mtr/mtr-202601.log', 'job/job-20260105.json', 'err-varkolin-20260105.log', 'mtr/mtr-202512.log',
      'job/job-20260104.json']);
    // Without the seconds, the parsed text counts (2026 is far above 900 s).
    assert.deepEqual(listedFiles(files, 'all').map((f) => f.relativePath), ['old/x-1.log', 'varkolin-20260105.log',
      'mtr/mtr-202601.log', 'job/job-20260105.json', 'err-varkolin-20260105.log', 'varkolin-20260104.log',
      'mtr/mtr-202512.log', 'job/job-20260104.json', 'job/job-20260103.json']);
    assert.deepEqual(listedFiles([], 1), []);
  });
});

describe('control guide', () => {
  test('commands by system, folder and port', () => {
    const cases = [
      [{ os: 'Debian GNU/Linux 12', port: 20208, exePath: '/opt/varkolin/varkolin' },
        'Debian GNU/Linux 12', ["cd '/opt/varkolin'", './varkolin']],
      [{ os: 'Linux', port: 30000, exePath: '/opt/varkolin/varkolin' }, 'Linux', ["cd '/opt/varkolin'", './varkolin 30000']],
      [{ os: 'Microsoft Windows 10', port: 20208, exePath: 'C:\\Tools\\Varkolin\\varkolin.exe' },
        'Windows', ['cd "C:\\Tools\\Varkolin"', 'varkolin.exe']],
      [{ os: 'windows server 2022', port: 20209, exePath: 'D:/Apps//varkolin.exe' }, 'Windows', ['cd "D:/Apps"', 'varkolin.exe 20209']],
      // macOS describes itself as Darwin, which holds "win" too.
      [{ os: 'Darwin 23.4.0 Darwin Kernel', port: 20208, exePath: '/Applications/Varkolin/varkolin' },
        'Darwin 23.4.0 Darwin Kernel', ["cd '/Applications/Varkolin'", './varkolin']],
      [{ exePath: 'varkolin' }, 'Linux / macOS', ["cd '.'", './varkolin']],
      [{ os: '', exePath: '/varkolin' }, 'Linux / macOS', ["cd '/'", './varkolin']],
      [null, 'Linux / macOS', ["cd '.'", './varkolin']],
      [{ os: 'Linux', exePath: "/srv/it's $HOME `id`/varkolin" }, 'Linux', ["cd '/srv/it'\\''s $HOME `id`'", './varkolin']],
    ];
    for (const [status, system, commands] of cases) assert.deepEqual(guideFor(status), { system, commands }, JSON.stringify(status));
  });

  // The folder must reach the shell as it is: a "$" or "`" in it is not
  // expanded, and a quotation mark does not end the argument.
  test('a POSIX shell changes into the folder named, whatever characters it holds', async () => {
    const root = await mkdtemp(path.join(os.tmpdir(), 'varkolin-guide-'));
    try {
      const folder = path.join(root, "it's $HOME `touch bait` \\ \"x\"");
      await mkdir(folder);
      const [cd] = guideFor({ os: 'Linux', port: 20208, exePath: folder + '/varkolin' }).commands;
      const reached = execFileSync('/bin/sh', ['-c', cd + ' && pwd -P'], { cwd: root, encoding: 'utf8' });
      assert.equal(reached.trimEnd(), folder);
      assert.equal(execFileSync('/bin/sh', ['-c', 'ls'], { cwd: root, encoding: 'utf8' }).includes('bait\n'), false);
    } finally {
      await rm(root, { recursive: true, force: true });
    }
  });
});
