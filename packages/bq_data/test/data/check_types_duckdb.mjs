// Shows how DuckDB types the columns of a Parquet file our writer made (by
// hand, not part of the test run): time stamps should read as TIMESTAMP WITH
// TIME ZONE, missing values as NULL, integers and booleans as BIGINT and BOOLEAN.
//   npm install @duckdb/node-api@1.5.6-r.1 && node check_types_duckdb.mjs build/test-output/bq_data/ours.parquet
import { DuckDBInstance } from '@duckdb/node-api';

const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
const f = process.argv[2];
for (const q of [`DESCRIBE SELECT * FROM '${f}'`, `SELECT *, ts AT TIME ZONE 'America/New_York' AS new_york FROM '${f}'`]) {
  const r = await c.runAndReadAll(q);
  console.log(JSON.stringify(r.getRowObjects(), (k, v) => (typeof v === 'bigint' ? v.toString() : v)));
}
