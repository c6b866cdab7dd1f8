// Opens the files our writers made (build/test-output/bq_data/ours.parquet and
// ours.xlsx, written by bq_data_tests) with other programs' readers: npm
// hyparquet 1.31.5 and xlsx 0.18.5. Run by hand, not part of the test run:
//   npm install hyparquet@1.31.5 xlsx@0.18.5 && node check_interop.js <test-output folder>
const fs = require('fs');
const path = require('path');
const dir = process.argv[2];

(async () => {
  const { parquetReadObjects } = await import('hyparquet');
  const buf = fs.readFileSync(path.join(dir, 'ours.parquet'));
  const file = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);
  const rows = await parquetReadObjects({ file });
  console.log('parquet rows:', JSON.stringify(rows, (k, v) => (typeof v === 'bigint' ? v.toString() : v)));

  const XLSX = require('xlsx');
  const wb = XLSX.read(fs.readFileSync(path.join(dir, 'ours.xlsx')));
  const ws = wb.Sheets[wb.SheetNames[0]];
  console.log('xlsx sheet:', wb.SheetNames[0], 'title:', wb.Props && wb.Props.Title);
  console.log('xlsx rows:', JSON.stringify(XLSX.utils.sheet_to_json(ws, { header: 1 })));
  console.log('B2 type:', ws.B2.t, 'A1 type:', ws.A1.t);
})();
