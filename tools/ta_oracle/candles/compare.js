#!/usr/bin/env node
// Compares the engine's candle patterns with the npm package "talib", used as a
// black box, on three deterministic series: a random walk, a trend, and a
// series with gaps and flat runs. Run by hand, never by the test suite:
//
//   tools/ta_oracle/candles/install.sh               # once; builds the package
//   BQ_JOBS=3 ./bq build --target ta_patterns_csv
//   node tools/ta_oracle/candles/compare.js [build/bin/ta_patterns_csv] [bars]
//
// Prices go to both sides as whole ticks, so neither side rounds them. Per
// pattern and series it prints the sign agreement: of the bars (after both
// look-backs) where at least one side gives a signal, the share where both give
// a signal of the same sign; "-" where neither side fires. It also prints both
// look-backs, the share of all compared bars with equal values (grades such as
// 80 included) and how often each side fires over the three series.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const root = path.resolve(__dirname, '..', '..', '..');
const tool = process.argv[2] || path.join(root, 'build', 'bin', 'ta_patterns_csv');
const nBars = Number(process.argv[3] || 20000);
const talib = require('talib');

// xorshift128+ style generator on 32-bit words (deterministic across machines).
function rng(seed) {
  let a = seed >>> 0 || 1, b = 0x9e3779b9, c = 0x243f6a88, d = 0xb7e15162;
  return () => {
    const t = a ^ (a << 11);
    a = b; b = c; c = d;
    d = (d ^ (d >>> 19) ^ t ^ (t >>> 8)) >>> 0;
    return d / 4294967296;
  };
}
function gauss(r) {
  const u = Math.max(r(), 1e-12), v = r();
  return Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v);
}

// One bar from an open and a close: shadows from the generator, whole ticks.
function bar(r, o, c, wick) {
  const h = Math.max(o, c) + Math.floor(Math.abs(gauss(r)) * wick * (r() < 0.15 ? 0 : 1));
  const l = Math.min(o, c) - Math.floor(Math.abs(gauss(r)) * wick * (r() < 0.15 ? 0 : 1));
  return [o, h, Math.max(1, l), c];
}

function randomWalk(n) {
  const r = rng(11);
  const out = [];
  let c = 10000;
  for (let i = 0; i < n; ++i) {
    const o = c + Math.round(gauss(r) * 3);
    c = Math.max(50, o + Math.round(gauss(r) * 25));
    out.push(bar(r, Math.max(50, o), c, 15));
  }
  return out;
}

function trend(n) {
  const r = rng(23);
  const out = [];
  let c = 10000;
  for (let i = 0; i < n; ++i) {
    const drift = 12 * Math.sin((2 * Math.PI * i) / 900);  // long legs up and down
    const o = c + Math.round(gauss(r) * 2);
    c = Math.max(50, o + Math.round(drift + gauss(r) * 18));
    out.push(bar(r, Math.max(50, o), c, 12));
  }
  return out;
}

function gapsAndFlats(n) {
  const r = rng(37);
  const out = [];
  let c = 10000;
  for (let i = 0; i < n;) {
    const u = r();
    if (u < 0.05) {  // a flat run: the same price for a few bars
      const len = 2 + Math.floor(r() * 6);
      for (let k = 0; k < len && i < n; ++k, ++i) out.push([c, c, c, c]);
      continue;
    }
    let o = c;
    if (u < 0.20) o = Math.max(50, c + Math.round(gauss(r) * 80));  // opening gap
    else if (u < 0.30) o = c;                                       // open at the close
    else o = c + Math.round(gauss(r) * 3);
    const step = u > 0.9 ? 0 : Math.round(gauss(r) * 25);            // some dojis
    c = Math.max(50, o + step);
    out.push(bar(r, Math.max(50, o), c, u > 0.95 ? 1 : 15));
    ++i;
  }
  return out;
}

function ours(bars) {
  const file = path.join(os.tmpdir(), `bq_candles_${process.pid}.csv`);
  fs.writeFileSync(file, 'open,high,low,close\n' + bars.map((b) => b.join(',')).join('\n') + '\n');
  const text = execFileSync(tool, [file], { maxBuffer: 1 << 30 }).toString();
  fs.unlinkSync(file);
  const lines = text.trim().split('\n');
  const names = lines[0].split(',');
  const cols = names.map(() => []);
  for (let i = 1; i < lines.length; ++i) {
    const cells = lines[i].split(',');
    for (let k = 0; k < names.length; ++k) cols[k].push(cells[k] === '' ? null : Number(cells[k]));
  }
  const byName = {};
  names.forEach((nm, k) => { byName[nm] = cols[k]; });
  return byName;
}

function theirs(name, bars) {
  const args = {
    name, startIdx: 0, endIdx: bars.length - 1,
    open: bars.map((b) => b[0]), high: bars.map((b) => b[1]), low: bars.map((b) => b[2]), close: bars.map((b) => b[3]),
  };
  // Optional inputs (the penetration) at their defaults, as ours are.
  for (const opt of talib.explain(name).optInputs) args[opt.name] = opt.defaultValue;
  const r = talib.execute(args);
  const key = Object.keys(r.result)[0];
  const out = new Array(bars.length).fill(null);
  r.result[key].forEach((v, k) => { out[r.begIndex + k] = v; });
  return { lookback: r.begIndex, out };
}

module.exports = { randomWalk, trend, gapsAndFlats };
if (require.main !== module) return;
const series = [['walk', randomWalk(nBars)], ['trend', trend(nBars)], ['gaps', gapsAndFlats(nBars)]];
const mine = series.map(([, b]) => ours(b));
const debug = process.env.BQ_CANDLES_DEBUG || '';
const names = debug ? [debug] : Object.keys(mine[0]).sort();
// Shares are rounded down, so that one differing bar never shows as 100.
const down = (x, digits) => (Math.floor(x * 100 * 10 ** digits) / 10 ** digits).toFixed(digits);
const pct = (x) => (x === null ? '     -' : down(x, 1).padStart(6));

console.log(`${nBars} bars per series; agreement in % of the bars where either side fires`);
console.log('pattern                lb ours lb ref    walk  trend   gaps   values equal   fires ours / ref');
let below = 0;
// BQ_CANDLES_DEBUG=CDLNAME compares that pattern only and prints the first
// bars where the two sides differ.
let shown = 0;
for (const name of names) {
  let lbOurs = 0, lbRef = 0, firesOurs = 0, firesRef = 0, compared = 0, equal = 0;
  const agree = series.map(([, b], s) => {
    const a = mine[s][name];
    const t = theirs(name, b);
    lbRef = t.lookback;
    lbOurs = a.findIndex((v) => v !== null);
    let either = 0, same = 0;
    for (let i = Math.max(lbOurs, lbRef); i < b.length; ++i) {
      const x = Math.sign(a[i]), y = Math.sign(t.out[i]);
      ++compared;
      if (a[i] === t.out[i]) ++equal;
      if (x !== 0) ++firesOurs;
      if (y !== 0) ++firesRef;
      if (x === 0 && y === 0) continue;
      ++either;
      if (x === y) ++same;
      else if (debug === name && shown++ < 12) {
        console.log(`${name} ${series[s][0]} bar ${i}: ours ${a[i]}, ref ${t.out[i]}`);
        for (let k = Math.max(0, i - 6); k <= i; ++k) console.log(`  ${k}: ${b[k].join(' ')}`);
      }
    }
    return either ? same / either : null;
  });
  if (agree.some((x) => x !== null && x < 0.95)) ++below;
  console.log(`${name.padEnd(22)} ${String(lbOurs).padStart(7)} ${String(lbRef).padStart(6)}  ` +
              `${agree.map(pct).join(' ')}   ${down(equal / compared, 3).padStart(8)} %   ` +
              `${firesOurs} / ${firesRef}`);
}
console.log(`${names.length} patterns, ${below} below 95 % on some series`);
