import semver from 'semver'
import { BaseDirectory, debug, warn, fs, path } from '../host/index.js'

// Software ID -> file-name prefix; matched case-sensitively in ascending software ID.
export const firmwarePrefixes = Object.freeze({
  1: 'KestrelConnect-',
  2: 'TessalySolConnect-',
  10: 'MarlowQX-',
  11: 'Quorra',
  12: 'Lumen Audio',
  13: 'HarrowRTA-',
  14: 'OxaleVN-',
  15: 'NullaZP-',
  16: 'VeranoxZP-',
  17: 'DeepKeelMaxis-',
  18: 'CorvoSpectre-',
  19: 'MakerlyAuria-',
  20: 'GTR-QNA-',
  21: 'OrbiT-StageAudio-',
  22: 'OrbiT-AudioNet-',
  23: 'VantorB-',
  24: 'VoltaryxLNK-',
  25: 'NimbroRZA-',
  26: 'TorvicPA-',
  27: 'SelA-',
  40: 'HalcyonPro-',
  10001: 'KestrelWX2-',
  10023: 'VantorWX2-',
})

const PREFIX_ROWS = Object.keys(firmwarePrefixes)
  .map(Number)
  .sort((a, b) => a - b)
  .map((id) => [id, firmwarePrefixes[id]])

// The plain printed form of a semantic version: no "v", no build metadata, no white space.
export function isCanonicalVersion(text) {
  if (typeof text !== 'string' || text.length > 256) return false
  const v = semver.parse(text)
  if (v === null) return false
  if (v.major > Number.MAX_SAFE_INTEGER || v.minor > Number.MAX_SAFE_INTEGER || v.patch > Number.MAX_SAFE_INTEGER) return false
  const printed = `${v.major}.${v.minor}.${v.patch}` + (v.prerelease.length ? '-' + v.prerelease.join('.') : '')
  return printed === text
}

// The software ID and prefix of a listing entry's name, or null (no name, no prefix).
function rowOf(name) {
  if (typeof name !== 'string' || name === '') return null
  return PREFIX_ROWS.find(([, prefix]) => name.startsWith(prefix)) ?? null
}

// getValidVersion without its warnings.
function versionIn(name, prefix) {
  if (!name.endsWith('.bin') || !name.startsWith(prefix)) return null
  const version = name.slice(prefix.length, name.length - 4)
  return isCanonicalVersion(version) ? version : null
}

// How many file reads may be out at the host at once.
export const READ_AHEAD = 8

const settled = (read) => read.then((bytes) => ({ bytes }), (error) => ({ error }))

// The reads of the walk in createFromFiles, asked of the host ahead of it, so that the host
// and the page's bridge work on several files at once instead of one after the other. Ahead
// go the files the walk takes if every read succeeds: the entries newer than every earlier
// one of their software ID. A failed read leaves an older entry held, so the walk may then
// take a later file too; that one is read when the walk gets there. The walk never takes
// fewer files than these, so nothing is read that the walk would not read.
function readAhead(list) {
  const planned = []
  const newest = new Map()
  list.forEach((entry, index) => {
    const row = rowOf(entry?.name)
    const version = row && versionIn(entry.name, row[1])
    if (!version) return
    const held = newest.get(row[0])
    if (held !== undefined && !semver.gt(version, held)) return
    newest.set(row[0], version)
    planned.push(index)
  })
  const reads = new Map()
  let asked = 0
  let taken = 0
  const ask = () => {
    for (; asked < planned.length && asked < taken + READ_AHEAD; asked++) {
      const index = planned[asked]
      reads.set(index, settled(fs.readFile(list[index].path, {})))
    }
  }
  ask()
  // { bytes } or { error } of the entry at `index`.
  return (index) => {
    const read = reads.get(index)
    if (!read) return settled(fs.readFile(list[index].path, {}))
    reads.delete(index)
    taken++
    return read.then((answer) => {
      ask()
      return answer
    })
  }
}

export class FirmwareCatalogue {
  constructor() {
    this.firmwareEntries = new Map()
  }

  static async create() {
    try {
      const folder = await path.join('resources', 'firmware')
      const entries = await fs.readDir(folder, { dir: BaseDirectory.Resource, recursive: true })
      return await FirmwareCatalogue.createFromFiles(entries)
    } catch (e) {
      console.error('Error joining paths:', e)
      return new FirmwareCatalogue()
    }
  }

  static async createFromFiles(entries) {
    const catalogue = new FirmwareCatalogue()
    const list = [...(entries ?? [])]
    const read = readAhead(list)
    for (const [index, entry] of list.entries()) {
      const name = entry?.name
      const row = rowOf(name)
      if (!row) continue
      const [softwareId, prefix] = row
      const version = FirmwareCatalogue.getValidVersion(name, prefix)
      if (version === null) {
        warn(`Invalid firmware version: ${name}`)
        continue
      }
      const held = catalogue.firmwareEntries.get(softwareId)
      if (!held) {
        debug(`Adding firmware entry for SWID, ${softwareId}`)
      } else if (semver.gt(version, held.version)) {
        debug(`Updating firmware entry for SWID, ${softwareId}`)
      } else {
        continue
      }
      const { bytes, error } = await read(index)
      if (!bytes) {
        // One unreadable file (or a folder named like one) must not cost the other devices
        // their firmware: skip it and keep what is held.
        warn(`Cannot read firmware file ${entry.path}: ${error?.message ?? error}`)
        continue
      }
      catalogue.firmwareEntries.set(softwareId, {
        file: { path: entry.path, name },
        version,
        file_size: bytes.length,
      })
    }
    return catalogue
  }

  static getValidVersion(name, prefix) {
    if (!name.endsWith('.bin')) {
      warn(`Invalid extension: ${name}`)
      return null
    }
    if (!name.startsWith(prefix)) {
      warn(`Invalid prefix: path=${name}, prefix=${prefix}`)
      return null
    }
    return versionIn(name, prefix)
  }

  getAvailableUpdate(softwareId, version) {
    const held = this.firmwareEntries.get(softwareId) ?? null
    if (!isCanonicalVersion(version)) {
      warn(`Invalid semver "${version}" - returning latest firmware`)
      return held
    }
    if (held && semver.gt(held.version, version)) return held
    return null
  }

  hasNewFirmware(softwareId, version) {
    return this.getAvailableUpdate(softwareId, version) !== null
  }
}
