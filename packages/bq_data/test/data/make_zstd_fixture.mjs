// Makes pq_duckdb_zstd.parquet: a small quote table written by DuckDB with
// zstd pages (the default of several Parquet writers), a null in one column.
// Run once; the file is committed:
//   npm install @duckdb/node-api@1.5.6-r.1 && node make_zstd_fixture.mjs [output folder]
import { DuckDBInstance } from '@duckdb/node-api';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const out = process.argv[2] ?? path.dirname(fileURLToPath(import.meta.url));
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
await c.run(`COPY (SELECT * FROM (VALUES
    ('SPX', DATE '2026-04-17', 5800.0, 'C', 12.35, 12.55, 5790.5, TIMESTAMPTZ '2026-03-20 14:30:00+00'),
    ('SPX', DATE '2026-04-17', 5812.5, 'P', 30.1, NULL, 5790.5, TIMESTAMPTZ '2026-03-20 14:30:00+00'))
  AS t(underlying, expiry, strike, "right", bid, ask, spot, ts))
  TO '${path.join(out, 'pq_duckdb_zstd.parquet')}' (FORMAT parquet, COMPRESSION zstd)`);
