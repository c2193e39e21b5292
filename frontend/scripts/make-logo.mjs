// Draws public/logo.png (600 × 600): a rising teal line with a gold end point on the title-bar
// colour, in a rounded square. Run once; the PNG is committed as an asset.
import { writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const SIZE = 600
const BG = [0x15, 0x2c, 0x2e]
const BORDER = [0x26, 0x46, 0x53]
const LINE = [0x4e, 0xcd, 0xc4]
const DOT = [0xf0, 0xc1, 0x4d]
const POINTS = [
  [120, 420],
  [230, 310],
  [310, 370],
  [470, 190],
]

function segmentDistance(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax
  const dy = by - ay
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
  return Math.hypot(px - ax - t * dx, py - ay - t * dy)
}

function roundedSquareDistance(px, py, half, radius) {
  const qx = Math.abs(px - SIZE / 2) - (half - radius)
  const qy = Math.abs(py - SIZE / 2) - (half - radius)
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius
}

const coverage = (d) => Math.max(0, Math.min(1, 0.5 - d))
const blend = (under, over, a) => under.map((c, i) => c + (over[i] - c) * a)

const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1))
for (let y = 0; y < SIZE; ++y) {
  raw[y * (SIZE * 4 + 1)] = 0
  for (let x = 0; x < SIZE; ++x) {
    const px = x + 0.5
    const py = y + 0.5
    const square = roundedSquareDistance(px, py, 290, 110)
    let rgb = blend(BG, BORDER, coverage(Math.abs(square + 6) - 6))
    let line = Infinity
    for (let i = 1; i < POINTS.length; ++i) line = Math.min(line, segmentDistance(px, py, POINTS[i - 1], POINTS[i]))
    rgb = blend(rgb, LINE, coverage(line - 26))
    const [ex, ey] = POINTS[POINTS.length - 1]
    rgb = blend(rgb, DOT, coverage(Math.hypot(px - ex, py - ey) - 44))
    const o = y * (SIZE * 4 + 1) + 1 + x * 4
    raw[o] = Math.round(rgb[0])
    raw[o + 1] = Math.round(rgb[1])
    raw[o + 2] = Math.round(rgb[2])
    raw[o + 3] = Math.round(255 * coverage(square))
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

const header = Buffer.alloc(13)
header.writeUInt32BE(SIZE, 0)
header.writeUInt32BE(SIZE, 4)
header[8] = 8 // bit depth
header[9] = 6 // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
])
writeFileSync(new URL('../public/logo.png', import.meta.url), png)
console.log(`public/logo.png: ${png.length} bytes`)
