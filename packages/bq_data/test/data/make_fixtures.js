// Makes the Parquet fixtures of the bq_data tests with another program's
// writer (npm parquetjs-lite 0.8.7). Run once; the files are committed:
//   npm install parquetjs-lite@0.8.7 && node make_fixtures.js
const parquet = require('parquetjs-lite');

const rows = [
  { sym: 'SPXW  260320C05800000', strike: 5800, bid: 1.5, n: 42, day: new Date(Date.UTC(2026, 2, 20)),
    ts: new Date(Date.UTC(2026, 2, 20, 14, 30, 0)), flag: true },
  { sym: 'AAPL260320P00150000', strike: 150, bid: null, n: -7, day: new Date(Date.UTC(1970, 0, 1)),
    ts: new Date(Date.UTC(2026, 2, 20, 14, 30, 0, 250)), flag: false },
  { sym: 'caf\u00e9', strike: 2.25, bid: 2.5, n: 0, day: new Date(Date.UTC(2000, 1, 29)),
    ts: new Date(Date.UTC(1969, 11, 31, 23, 59, 59)), flag: true },
];

async function write(file, compression, pageV2) {
  const schema = new parquet.ParquetSchema({
    sym: { type: 'UTF8', compression },
    strike: { type: 'DOUBLE', compression },
    bid: { type: 'DOUBLE', optional: true, compression },
    n: { type: 'INT32', compression },
    day: { type: 'DATE', compression },
    ts: { type: 'TIMESTAMP_MILLIS', compression },
    flag: { type: 'BOOLEAN', compression },
  });
  const w = await parquet.ParquetWriter.openFile(schema, file, { useDataPageV2: pageV2, rowGroupSize: 2 });
  for (const r of rows) {
    const c = Object.assign({}, r);
    if (c.bid === null) delete c.bid;
    await w.appendRow(c);
  }
  await w.close();
}

(async () => {
  await write('pq_plain_v1.parquet', 'UNCOMPRESSED', false);
  await write('pq_snappy_v1.parquet', 'SNAPPY', false);
  await write('pq_gzip_v1.parquet', 'GZIP', false);
  await write('pq_snappy_v2.parquet', 'SNAPPY', true);
  await write('pq_gzip_v2.parquet', 'GZIP', true);
})();
