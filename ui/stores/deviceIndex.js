// The registry's bookkeeping of its list, so that no report costs a walk through the list
// (with thousands of reports, each walk made the work grow with the square of the list):
// - where its records are, by serial number, host name, address and instance name;
// - what the frame and the views derive from them (the maker's records in list order, how
//   many are in conflict, whether one is updating or eligible for "Update All", the control
//   view's two groups), kept by one
//   small effect per record that sees that record's own fields change.
// It holds the records (raw, whatever form the list holds them in) and knows their order by a number given when each
// was added. The registry's actions tell it of every change they make; a list changed in any
// other way (replaced, or records added or taken away by hand) is filed anew on the next
// look-up.
import { effect, effectScope, reactive, ref, stop, toRaw } from 'vue'
import { groupOf, isEligibleForUpdateAll, isRunning } from '../components/deviceRules.js'

const KEYS = ['serial', 'host', 'ip', 'service']

function put(map, key, record) {
  const bucket = map.get(key)
  if (bucket) bucket.push(record)
  else map.set(key, [record])
}

function take(map, key, record) {
  const bucket = map.get(key)
  if (!bucket) return
  const at = bucket.indexOf(record)
  if (at >= 0) bucket.splice(at, 1)
  if (bucket.length === 0) map.delete(key)
}

const FLAGS = ['maker', 'group', 'conflict', 'running', 'eligible']

function listsOf(entry) {
  if (!entry.maker) return []
  return entry.group ? ['maker', entry.group] : ['maker']
}

export class DeviceIndex {
  // isMaker(record): whether a record is the maker's (read inside the record's effect).
  constructor(isMaker) {
    this.isMaker = isMaker
    this.list = null
    this.size = -1
    // Bumped when a filed record changes its lists (members) or its share of the counts
    // (counts): the derived values are read through them, each through its own.
    this.members = ref(0)
    this.counts = null
    this.tallies = ref(0)
    this.scope = null
  }

  // The index of `raw`, the list's own array.
  of(raw) {
    if (raw !== this.list || raw.length !== this.size) this.rebuild(raw)
    return this
  }

  rebuild(raw) {
    // The effects of the records filed before: detached, so that no view's end stops them.
    if (this.scope) this.scope.stop()
    this.scope = effectScope(true)
    this.list = raw
    this.size = 0
    this.next = 0
    this.order = new Map()  // record -> its number in list order
    this.keys = new Map()   // record -> the keys it is filed under
    this.maps = Object.fromEntries(KEYS.map((k) => [k, new Map()]))
    this.derived = new Map() // record -> { maker, conflict, running, eligible, runner }
    this.counts = { conflict: 0, running: 0, eligible: 0 }
    // The maker's records (reactive) in list order, and its amps and other devices.
    this.lists = { maker: [], amps: [], devices: [] }
    this.stale = false
    // A list set by hand may hold the records' reactive forms.
    for (const record of raw) this.added(toRaw(record))
  }

  // The list's array was replaced by one that holds the same records, as filed.
  replaced(raw) {
    this.list = raw
  }

  // One record's share of the derived values, by its flags.
  count(flags, sign) {
    if (flags.conflict) this.counts.conflict += sign
    if (flags.maker && flags.running) this.counts.running += sign
    if (flags.maker && flags.eligible) this.counts.eligible += sign
  }

  follow(record) {
    const live = reactive(record)
    const entry = { live, maker: false, group: null, conflict: false, running: false, eligible: false, runner: null }
    let first = true
    entry.runner = this.scope.run(() => effect(() => {
      const maker = this.isMaker(live)
      const flags = {
        maker, group: maker ? groupOf(live) : null, conflict: live.hasIPConflict === true,
        running: isRunning(live), eligible: isEligibleForUpdateAll(live),
      }
      if (!first && FLAGS.every((k) => flags[k] === entry[k])) return
      const moved = flags.maker !== entry.maker || flags.group !== entry.group
      // The counts of running and eligible records are the maker's alone.
      const recounted = moved || flags.conflict !== entry.conflict || flags.running !== entry.running ||
        flags.eligible !== entry.eligible
      this.count(entry, -1)
      Object.assign(entry, flags)
      this.count(entry, 1)
      // A record filed just now is counted as the list changed; later changes are told.
      if (first) return
      if (moved) {
        this.stale = true
        this.members.value += 1
      }
      if (recounted) this.tallies.value += 1
    }))
    first = false
    this.derived.set(record, entry)
    for (const name of listsOf(entry)) this.lists[name].push(live)
  }

  added(record) {
    this.follow(record)
    this.order.set(record, this.next++)
    const keys = {}
    for (const k of KEYS) {
      keys[k] = record[k]
      put(this.maps[k], record[k], record)
    }
    this.keys.set(record, keys)
    this.size += 1
  }

  removed(record) {
    const keys = this.keys.get(record)
    if (!keys) return
    for (const k of KEYS) take(this.maps[k], keys[k], record)
    this.keys.delete(record)
    this.order.delete(record)
    const entry = this.derived.get(record)
    stop(entry.runner)
    this.count(entry, -1)
    for (const name of listsOf(entry)) this.lists[name].splice(this.lists[name].indexOf(entry.live), 1)
    this.derived.delete(record)
    this.size -= 1
  }

  // The maker's records ('maker'), its amps ('amps') or its other devices ('devices'), in
  // list order, a fresh array.
  records(name) {
    if (this.stale) {
      this.lists = { maker: [], amps: [], devices: [] }
      for (const r of this.list) {
        const entry = this.derived.get(toRaw(r))
        for (const n of listsOf(entry)) this.lists[n].push(entry.live)
      }
      this.stale = false
    }
    return this.lists[name].slice()
  }

  // After a merge: a record whose serial number, host name or address changed is filed anew.
  changed(record) {
    const keys = this.keys.get(record)
    if (!keys) return
    for (const k of KEYS) {
      if (keys[k] === record[k]) continue
      take(this.maps[k], keys[k], record)
      keys[k] = record[k]
      put(this.maps[k], record[k], record)
    }
  }

  // The records filed under a key, in list order.
  all(key, value) {
    const bucket = this.maps[key].get(value)
    if (!bucket) return []
    return bucket.length < 2 ? [...bucket] : [...bucket].sort((a, b) => this.order.get(a) - this.order.get(b))
  }

  first(key, value) {
    const bucket = this.maps[key].get(value)
    if (!bucket) return null
    let best = null
    for (const r of bucket) if (best === null || this.order.get(r) < this.order.get(best)) best = r
    return best
  }

  // The registry's match: the first record with the fresh serial number (an empty one says
  // nothing about identity) or the fresh host name.
  match(fresh) {
    const bySerial = fresh.serial !== '' ? this.first('serial', fresh.serial) : null
    const byHost = this.first('host', fresh.host)
    if (bySerial === null || byHost === null) return bySerial ?? byHost
    return this.order.get(bySerial) < this.order.get(byHost) ? bySerial : byHost
  }
}
