// Makes pq_dict_v2.parquet for the bq_data tests with another program's writer
// (npm hyparquet-writer 0.17.0), which writes data pages v2 and dictionary
// pages with RLE_DICTIONARY indexes. Run once; the file is committed:
//   npm install hyparquet-writer@0.17.0 && node make_dict_v2_fixture.mjs
import { parquetWriteFile } from 'hyparquet-writer'

const n = 40
const sym = [], right = [], strike = [], bid = [], oi = []
for (let i = 0; i < n; ++i) {
  sym.push(i % 3 === 0 ? 'SPXW  260320C05800000' : i % 3 === 1 ? 'SPXW  260320P05800000' : 'AAPL  260320C00150000')
  right.push(i % 2 === 0 ? 'C' : 'P')
  strike.push([5800, 5805, 150][i % 3])
  bid.push(i % 7 === 3 ? null : [1.5, 2.25, 0.05][i % 3])
  oi.push(i % 4)
}
for (const codec of ['UNCOMPRESSED', 'SNAPPY']) {
  parquetWriteFile({
    filename: codec === 'SNAPPY' ? 'pq_dict_v2_snappy.parquet' : 'pq_dict_v2.parquet',
    codec,
    columnData: [
      { name: 'sym', data: sym, type: 'STRING' },
      { name: 'right', data: right, type: 'STRING' },
      { name: 'strike', data: strike, type: 'DOUBLE' },
      { name: 'bid', data: bid, type: 'DOUBLE' },
      { name: 'oi', data: oi, type: 'INT32' },
    ],
  })
}
