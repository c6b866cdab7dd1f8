#!/usr/bin/env node
// Side-by-side comparison of the engine's indicator functions with TA-Lib,
// used as a black box through the npm package "talib" (development only, run
// by hand; never part of the test suite).
//
//   npm install talib   (in this folder or anywhere; node_modules is not committed)
//   ./bq build --target ta_csv
//   TALIB=/path/to/node_modules/talib node tools/ta_oracle/functions/compare.js [NAME ...] [--time]
//
// For each function both sides have, over three series (a random walk, a
// trend, and a series with gaps and flat runs) at the defaults and at a second
// parameter set, it prints both lookbacks and the largest absolute and
// relative difference after the start-up: from the later of the two
// lookbacks, and again from 10 x the longest period on (where start-up
// effects of recursive averages have died out), and the bar from which they
// agree to 1e-9 relative on every series ("never" when they do not). With --time it prints the
// throughput ratio on 1,000,000 bars (TA-Lib timed around its execute() call
// less the same call of a trivial function with the same inputs: the addon's
// array copies take hundreds of milliseconds per million bars and vary with
// the machine's load, so this is a coarse estimate, not a measurement of the
// C library).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const root = path.resolve(__dirname, '../../..');
const talib = require(process.env.TALIB || path.join(__dirname, 'node_modules', 'talib'));
const tool = process.env.TA_CSV || path.join(root, 'build', 'tools', 'ta_csv');
const args = process.argv.slice(2);
const timing = args.includes('--time');
const only = args.filter((a) => !a.startsWith('--'));
const SCALE = Number(process.env.PRICE_SCALE || 100);  // 1: TA-Lib sees whole ticks (no float ties)

// ---- Series (ticks) ---------------------------------------------------------
function rng(seed) {
    let s = BigInt(seed);
    return () => {
        s = (s * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
        return Number(s >> 33n) / 2 ** 31;
    };
}
function makeSeries(kind, n, seed) {
    const r = rng(seed);
    const bars = [];
    let c = 100000;
    for (let i = 0; i < n; ++i) {
        const o = c;
        let step = Math.floor(r() * 201) - 100;
        if (kind === 'trend') step = Math.floor(r() * 121) - 40;
        if (kind === 'gaps') {
            const u = r();
            if ((i / 40 | 0) % 5 === 2) step = 0;            // flat runs
            else if (u < 0.04) step = Math.floor(r() * 4001) - 2000;  // gaps
        }
        c = Math.max(100, c + step);
        const flat = kind === 'gaps' && step === 0;
        const h = flat ? c : Math.max(o, c) + Math.floor(r() * 50);
        const l = flat ? c : Math.min(o, c) - Math.floor(r() * 50);
        const v = Math.floor(r() * 10000) + 1;
        const x1 = Math.max(100, Math.round(c * 0.7 + 9000 * Math.sin(i / 17) + Math.floor(r() * 300)));
        bars.push([flat ? c : o, h, l, c, v, x1]);
    }
    return bars;
}
function writeCsv(bars) {
    const file = path.join(os.tmpdir(), `ta_oracle_${process.pid}_${bars.length}_${bars[7][3]}.csv`);
    fs.writeFileSync(file, 'open,high,low,close,volume,x1\n' + bars.map((b) => b.join(',')).join('\n') + '\n');
    return file;
}

// ---- Our side -----------------------------------------------------------------
function ourCatalogue() {
    const out = {};
    for (const line of execFileSync(tool, ['--list']).toString().trim().split('\n')) {
        const [name, mask, lookback, ...ps] = line.split(' ');
        out[name] = { mask: +mask, lookback: +lookback, params: ps.map((p) => { const [k, v] = p.split('='); return { name: k, def: +v }; }) };
    }
    return out;
}
function ours(file, name, params) {
    const text = execFileSync(tool, [file, name, ...Object.entries(params).map(([k, v]) => `${k}=${v}`)], { maxBuffer: 1 << 30 }).toString();
    const rows = text.trim().split('\n').slice(1);
    const m = rows[0].split(',').length;
    const cols = Array.from({ length: m }, () => []);
    for (const row of rows) row.split(',').forEach((v, k) => cols[k].push(v === 'nan' ? NaN : +v));
    return cols;
}

// ---- TA-Lib side --------------------------------------------------------------
const norm = (s) => s.replace(/^optIn/, '').replace(/_/g, '').toLowerCase();
function theirs(name, bars, params) {
    const info = talib.explain(name);
    const q = { name, startIdx: 0, endIdx: bars.length - 1 };
    const col = (k) => bars.map((b) => b[k] / SCALE);
    const named = { open: col(0), high: col(1), low: col(2), close: col(3), volume: bars.map((b) => b[4]) };
    for (const input of info.inputs) {
        if (input.type === 'price') Object.values(input.flags).forEach((f) => { q[f] = named[f]; });
        else if (input.name === 'inReal1') q.inReal1 = col(5);
        else if (input.name === 'inPeriods') q.inPeriods = bars.map((b) => 2 + (b[3] % 29));
        else q[input.name] = named.close;
    }
    for (const o of info.optInputs) {
        const ours = Object.keys(params).find((k) => norm(k) === norm(o.name));
        q[o.name] = ours !== undefined ? params[ours] : o.defaultValue;
    }
    const t0 = process.hrtime.bigint();
    const r = talib.execute(q);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    if (r.error) throw new Error(`${name}: ${r.error}`);
    const outs = info.outputs.map((o) => {
        const full = new Array(bars.length).fill(NaN);
        r.result[o.name].forEach((v, i) => { full[r.begIndex + i] = v; });
        return full;
    });
    return { lookback: r.begIndex, outs, seconds };
}

// ---- Comparison -----------------------------------------------------------------
function alternative(params) {
    const alt = {};
    for (const p of params) {
        if (/period/.test(p.name) && Number.isInteger(p.def) && p.def >= 2) alt[p.name] = Math.round(p.def * 1.6) + 1;
        else if (/matype/.test(p.name)) alt[p.name] = 1;
    }
    return alt;
}
function longestPeriod(params, given) {
    let m = 1;
    for (const p of params) if (/period/.test(p.name)) m = Math.max(m, given[p.name] ?? p.def);
    return m;
}
let where = '';
function maxDiff(a, b, from) {
    let abs = 0, rel = 0, last = -1;
    for (let i = from; i < a.length; ++i) {
        if (Number.isNaN(a[i]) !== Number.isNaN(b[i])) last = i;
        if (Number.isNaN(a[i]) || Number.isNaN(b[i])) continue;
        const d = Math.abs(a[i] - b[i]);
        if (d > 1e-9 * Math.max(1, Math.abs(b[i]))) last = i;
        if (process.env.WHERE && d > abs) where = `bar ${i}: ours ${a[i]} TA-Lib ${b[i]}`;
        abs = Math.max(abs, d);
        rel = Math.max(rel, d / Math.max(1, Math.abs(b[i])));
    }
    return { abs, rel, last };
}
const fmt = (x) => (x === 0 ? '0' : x.toExponential(1));

function compareAll() {
    const cat = ourCatalogue();
    const names = talib.functions.map((f) => f.name).filter((n) => cat[n] && (only.length === 0 || only.includes(n)));
    const series = [['walk', makeSeries('walk', 3000, 1)], ['trend', makeSeries('trend', 3000, 2)], ['gaps', makeSeries('gaps', 3000, 3)]];
    const files = series.map(([, bars]) => writeCsv(bars));
    console.log('function            set lookback ours/TA-Lib  max |diff| from both lookbacks (abs rel)  from 10 x period (abs rel)  agree to 1e-9 (bar)');
    for (const name of names) {
        for (const [label, params] of [['def', {}], ['alt', alternative(cat[name].params)]]) {
            if (label === 'alt' && Object.keys(params).length === 0) continue;
            let a = { abs: 0, rel: 0 }, b = { abs: 0, rel: 0 }, lbo = 0, lbt = 0, err = '', last = -1;
            series.forEach(([, bars], si) => {
                try {
                    const o = ours(files[si], name, params);
                    const t = theirs(name, bars, params);
                    const lo = Math.max(0, o[0].findIndex((v) => !Number.isNaN(v)));
                    lbo = lo;
                    lbt = t.lookback;
                    const settle = Math.max(lo, lbt, 10 * longestPeriod(cat[name].params, params));
                    t.outs.forEach((to, k) => {
                        if (!o[k]) return;
                        const d1 = maxDiff(o[k], to, Math.max(lo, lbt)), d2 = maxDiff(o[k], to, settle);
                        if (process.env.WHERE && d1.abs > 0) console.log(`  ${series[si][0]} output ${k} max at ${where}`);
                        a = { abs: Math.max(a.abs, d1.abs), rel: Math.max(a.rel, d1.rel) };
                        b = { abs: Math.max(b.abs, d2.abs), rel: Math.max(b.rel, d2.rel) };
                        last = Math.max(last, d1.last);
                    });
                } catch (e) {
                    err = String(e.message).split('\n')[0];
                }
            });
            const ps = Object.entries(params).map(([k, v]) => `${k}=${v}`).join(' ');
            const settled = last < 0 ? 'equal' : last >= 2999 - 1 ? 'never' : `from ${last + 1}`;
            console.log(`${name.padEnd(20)} ${label} ${String(lbo).padStart(5)}/${String(lbt).padEnd(5)}  ${fmt(a.abs).padStart(8)} ${fmt(a.rel).padStart(8)}   ${fmt(b.abs).padStart(8)} ${fmt(b.rel).padStart(8)}  ${settled.padEnd(10)} ${ps}${err ? '  ERROR ' + err : ''}`);
        }
    }
    files.forEach((f) => fs.unlinkSync(f));
}

function timeAll() {
    const popular = only.length ? only : ['SMA', 'EMA', 'WMA', 'RSI', 'BBANDS', 'ATR', 'MACD', 'STOCH', 'ADX', 'CCI', 'MFI', 'OBV',
        'SAR', 'MAMA', 'STDDEV', 'VAR', 'CORREL', 'BETA', 'LINEARREG', 'HT_SINE', 'CDLENGULFING'];
    const bars = makeSeries('walk', 1000000, 9);
    const file = writeCsv(bars);
    // The addon copies every input and output between JavaScript arrays and C
    // buffers; that cost is measured on a trivial function with the same inputs
    // and as many outputs and taken off, which leaves an estimate of the C call.
    const inputKey = (n) => JSON.stringify(talib.explain(n).inputs.map((i) => (i.type === 'price' ? Object.values(i.flags) : i.name)));
    const trivial = {};
    for (const [n, outs] of [['CEIL', 1], ['MINMAX', 2], ['AVGPRICE', 1], ['MEDPRICE', 1], ['TYPPRICE', 1], ['BOP', 1], ['ADD', 1]])
        trivial[inputKey(n) + outs] = n;
    const bestOf = (n) => { let b = Infinity; for (let rep = 0; rep < 5; ++rep) b = Math.min(b, theirs(n, bars, {}).seconds); return b; };
    console.log('function        ours s   TA-Lib s (call, est.)  ratio (TA-Lib / ours)   stream ns/update   copy baseline');
    for (const name of popular) {
        const [, secs, ns] = execFileSync(tool, [file, name, '--time']).toString().trim().split(' ').map(Number);
        const outs = talib.explain(name).outputs.length;
        const base = trivial[inputKey(name) + Math.min(outs, 2)] || trivial[inputKey(name) + 1];
        const whole = bestOf(name);
        const copy = base ? bestOf(base) * (base === 'MINMAX' ? outs / 2 : outs) : 0;
        const call = Math.max(whole - copy, 1e-6);
        console.log(`${name.padEnd(14)} ${secs.toFixed(4).padStart(8)} ${call.toFixed(4).padStart(12)}   ${(call / secs).toFixed(2).padStart(14)}   ${ns.toFixed(1).padStart(14)}   ${base || 'none'} ${copy.toFixed(4)}`);
    }
    fs.unlinkSync(file);
}

if (timing) timeAll();
else compareAll();
