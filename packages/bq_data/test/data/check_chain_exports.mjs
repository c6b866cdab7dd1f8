// Opens the exports of the option-chain table that bq_data_tests writes
// (build/test-output/bq_data/chain.csv, chain.parquet and chain.xlsx) with
// DuckDB (npm @duckdb/node-api 1.5.6-r.1). DuckDB reads XLSX through its excel
// extension; when that cannot be loaded (it is downloaded on first use), the
// workbook is read with Python's zipfile and XML parser instead. Run by hand,
// not part of the test run:
//   npm install @duckdb/node-api@1.5.6-r.1 && node check_chain_exports.mjs <test-output folder>
import { DuckDBInstance } from '@duckdb/node-api';
import { execFileSync } from 'node:child_process';
import path from 'node:path';

const dir = process.argv[2];
if (!dir) throw new Error('usage: node check_chain_exports.mjs <folder with chain.csv, chain.parquet, chain.xlsx>');
const file = (name) => path.join(dir, name);
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
const json = (v) => JSON.stringify(v, (k, x) => (typeof x === 'bigint' ? x.toString() : x));

async function show(title, sql) {
  console.log(title);
  const r = await c.runAndReadAll(sql);
  console.log('  columns', json(r.columnNames().map((n, i) => `${n}:${r.columnType(i).toString()}`)));
  for (const row of r.getRowObjectsJson()) console.log('  row', json(row));
}

await show('chain.csv (read_csv, types detected)', `SELECT * FROM read_csv('${file('chain.csv')}')`);
await show('chain.parquet (read_parquet)', `SELECT * FROM read_parquet('${file('chain.parquet')}')`);

let excel = false;
try {
  await c.run('LOAD excel');
  excel = true;
} catch (e) {
  try {
    await c.run('INSTALL excel; LOAD excel');
    excel = true;
  } catch (e2) {
    console.log('chain.xlsx: DuckDB\'s excel extension is not available here (' + e2.message.split('\n')[0] + ')');
  }
}
if (excel) {
  await show('chain.xlsx (read_xlsx)', `SELECT * FROM read_xlsx('${file('chain.xlsx')}')`);
} else {
  console.log('chain.xlsx (Python zipfile + xml.etree.ElementTree)');
  const py = `
import json, sys, zipfile, xml.etree.ElementTree as ET
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None, 'a CRC does not match'
print('  entries', json.dumps(z.namelist()))
sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
for row in sheet.find('m:sheetData', ns):
    cells = {}
    for c in row:
        ref = c.get('r')
        if c.get('t') == 'inlineStr':
            cells[ref] = ''.join(c.find('m:is', ns).itertext())
        else:
            cells[ref] = float(c.find('m:v', ns).text)
    print('  row', row.get('r'), json.dumps(cells, ensure_ascii=False))
`;
  process.stdout.write(execFileSync('python3', ['-c', py, file('chain.xlsx')], { encoding: 'utf8' }));
}
