// Makes the fixtures of the bq_data tests that stand for files users bring
// from other programs. The Parquet files are written by DuckDB (npm
// @duckdb/node-api 1.5.6-r.1, which writes every decimal literal as DECIMAL);
// the CSV files are the texts spreadsheet programs write (a German-locale
// export with decimal commas, an Excel "sep=" line, UTF-16 with a byte-order
// mark) and are read back by DuckDB to show what it makes of them. Run once;
// the files are committed:
//   npm install @duckdb/node-api@1.5.6-r.1 && node make_duckdb_fixtures.mjs [output folder]
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const out = process.argv[2] ?? path.dirname(fileURLToPath(import.meta.url));
const at = (name) => path.join(out, name);
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
const show = (rows) =>
  rows.getRowObjects().map((o) => JSON.stringify(o, (k, v) => (typeof v === 'bigint' ? v.toString() : v)));

// Decimals of each storage (INT32, INT64, FIXED_LEN_BYTE_ARRAY), unsigned
// extremes, clock times and UUIDs, with a null in every column.
await c.run(`COPY (SELECT
    d4_2::DECIMAL(4,2) AS d4_2, d9_2::DECIMAL(9,2) AS d9_2, d18_4::DECIMAL(18,4) AS d18_4,
    d38_10::DECIMAL(38,10) AS d38_10, u32::UINTEGER AS u32, u64::UBIGINT AS u64, t::TIME AS t, id::UUID AS id
  FROM (VALUES
    (12.35, 5800.25, 12345678901.2345, 12345.0123456789, 4294967295, 18446744073709551615, '14:30:00',
     '0f8fad5b-d9cb-469f-a165-70867728950e'),
    (-99.99, -9999999.99, -0.0001, -0.0000000001, 0, 0, '23:59:59.999', '00000000-0000-0000-0000-000000000000'),
    (0.05, 0, 0, 99999.99, 2147483648, 9223372036854775808, '00:00:00.000250', 'ffffffff-ffff-ffff-ffff-ffffffffffff'),
    (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
  ) v(d4_2, d9_2, d18_4, d38_10, u32, u64, t, id)
  ORDER BY d4_2 DESC NULLS LAST) TO '${at('pq_duckdb_types.parquet')}' (FORMAT parquet)`);

// A quote file as a DuckDB user makes one: literals are decimals, and the
// repeated strikes and prices are dictionary-encoded.
await c.run(`COPY (SELECT
    'SPX' AS underlying, DATE '2026-03-20' AS expiry, 5800.0 + 25.0 * (i % 4) AS strike,
    CASE WHEN i % 2 = 0 THEN 'C' ELSE 'P' END AS "right",
    12.35 + 0.05 * (i % 3) AS bid, 12.55 + 0.05 * (i % 3) AS ask, 5790.50 AS underlying_price,
    TIMESTAMPTZ '2026-03-20 14:30:00+00' AS ts_recv
  FROM range(40) r(i) ORDER BY i) TO '${at('pq_duckdb_quotes.parquet')}' (FORMAT parquet)`);

// A decimal that a double cannot keep: 19 significant digits.
await c.run(`COPY (SELECT 123456789012345678.9::DECIMAL(38,10) AS wide)
  TO '${at('pq_duckdb_decimal_wide.parquet')}' (FORMAT parquet)`);

for (const f of ['pq_duckdb_types.parquet', 'pq_duckdb_quotes.parquet', 'pq_duckdb_decimal_wide.parquet']) {
  console.log(f);
  for (const l of show(await c.runAndReadAll(`SELECT name, type, type_length, converted_type, scale, precision,
      logical_type FROM parquet_schema('${at(f)}')`))) console.log('  schema', l);
  for (const l of show(await c.runAndReadAll(`SELECT path_in_schema, encodings, compression
      FROM parquet_metadata('${at(f)}')`))) console.log('  chunk', l);
  for (const l of show(await c.runAndReadAll(`SELECT * FROM '${at(f)}' LIMIT 4`))) console.log('  row', l);
}

// A German-locale spreadsheet's CSV: ";" between cells, decimal commas, "."
// thousands groups, CRLF line ends; one cell keeps a decimal point.
const semicolon = [
  'underlying;expiry;strike;right;bid;ask;underlying_price;timestamp',
  'SPX;2026-03-20;5800;C;12,35;12,55;5.790,50;2026-03-20 10:30:00',
  'SPX;2026-03-20;5812,5;P;1.234,56;1.240,00;5.790,50;2026-03-20 10:30:00',
  'SPX;2026-03-20;5825;C;0.5;0,75;5.790,50;2026-03-20 10:30:00',
].join('\r\n') + '\r\n';
fs.writeFileSync(at('csv_semicolon_decimal_comma.csv'), semicolon);

// Excel's "sep=" line before the header.
const sepLine = 'sep=;\r\n' + [
  'underlying;expiry;strike;right;bid;ask;underlying_price;timestamp',
  'SPX;2026-03-20;5800;C;12,35;12,55;5790,5;2026-03-20 10:30:00',
].join('\r\n') + '\r\n';
fs.writeFileSync(at('csv_sep_line.csv'), sepLine);

// "Unicode text" as spreadsheet programs save it: UTF-16 with a byte-order mark.
const plain = 'underlying,expiry,strike,right,bid,ask,underlying_price\r\nSPX,2026-03-20,5800,C,12.35,12.55,5790.5\r\n';
const le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(plain, 'utf16le')]);
fs.writeFileSync(at('csv_utf16le.csv'), le);
const be = Buffer.from(le);
be.swap16();
fs.writeFileSync(at('csv_utf16be.csv'), be);

console.log('csv_semicolon_decimal_comma.csv as DuckDB reads it (delim ";", decimal_separator ","):');
for (const l of show(await c.runAndReadAll(`SELECT * FROM read_csv('${at('csv_semicolon_decimal_comma.csv')}',
    delim = ';', decimal_separator = ',', header = true)`))) console.log('  row', l);
console.log('csv_sep_line.csv as DuckDB reads it (skip = 1):');
for (const l of show(await c.runAndReadAll(`SELECT * FROM read_csv('${at('csv_sep_line.csv')}',
    delim = ';', decimal_separator = ',', header = true, skip = 1)`))) console.log('  row', l);
