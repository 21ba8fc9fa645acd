import { defineStore } from 'pinia'
import { markRaw, reactive, toRaw } from 'vue'
import { invoke, listen, app, info, warn, error, manualDevices } from '../host/index.js'
import { FirmwareCatalogue } from '../firmware/FirmwareCatalogue.js'
import { updateFirmware, updateAll } from '../firmware/update.js'
import { reportVerification, TOO_SOON, verifyLimits } from '../firmware/verify.js'
import { fixDevice, websocketQuery } from '../device/statusQuery.js'
import { instanceLabel, deviceIdFromHost, txtString, txtNumber, shortModelName, seenOnList } from './mdnsEntry.js'
import { DeviceIndex } from './deviceIndex.js'

export { instanceLabel, deviceIdFromHost, txtString, txtNumber, shortModelName }

const MERGED_FIELDS = [
  'api_version', 'name', 'host', 'ip', 'software_id', 'vendor_id', 'model_id',
  'vendor', 'model', 'device_class', 'device_type', 'serial', 'firmwareVersion',
]

const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))

function replaces(value) {
  if (typeof value === 'string') return value !== ''
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value)
  return false
}

// The remainder keeps the sign of software_id, so -1 stays -1 and NaN stays NaN.
function applyVendorRule(record) {
  const v = record.vendor_id
  if (v === 10001) {
    record.vendor_id = 1
    record.software_id = 10001
  } else if (v === 40) {
    record.vendor_id = 1
  } else if (v === 0 || v < 0 || Number.isNaN(v)) {
    record.vendor_id = record.software_id % 1000
  }
}

export function recordFromEntry(entry) {
  const addresses = Array.isArray(entry.addresses) ? entry.addresses : []
  const record = {
    id: deviceIdFromHost(entry),
    service: entry.name ?? '',
    name: instanceLabel(entry),
    host: entry.host ?? '',
  }
  if (addresses.length > 1) {
    warn(`Device with id ${record.id} reports more than on IP address: ${JSON.stringify(addresses)}`)
  }
  if (addresses.length > 0) record.ip = addresses[0]
  record.port = entry.port
  info(`Found device: (name) ${entry.name} (host) ${entry.host}`)
  Object.assign(record, {
    software_id: txtNumber(entry, 'software_id'),
    vendor_id: txtNumber(entry, 'vendor_id'),
    model_id: txtNumber(entry, 'model_id'),
    vendor: txtString(entry, 'vendor'),
    model: shortModelName(txtString(entry, 'model')),
    serial: txtString(entry, 'serial'),
    device_class: txtString(entry, 'device_class'),
    device_type: txtString(entry, 'device_type'),
    api_version: txtString(entry, 'api_version'),
    firmwareVersion: txtString(entry, 'firmware_version'),
    hasNewFirmware: false,
    updateFirmwareVersion: '',
    hasIPConflict: false,
    // True when the status query failed and so the firmware version is unknown.
    statusUnknown: false,
    lastSeen: Date.now(),
    update: null,
  })
  applyVendorRule(record)
  if (record.vendor === '') record.vendor = txtString(entry, 'manufacturer')
  return record
}

// One index per store, outside its state: it is bookkeeping, not something to observe.
const indexes = new WeakMap()
function indexOf(store) {
  const key = toRaw(store)
  let index = indexes.get(key)
  if (!index) indexes.set(key, (index = new DeviceIndex((d) => d.vendor_id === store.vendor_id)))
  return index.of(toRaw(store.devices))
}
// For the derived values: the list's length and the index's changes (of the records' lists,
// or of the counts) are what they follow.
function derived(store, changes) {
  void store.devices.length
  const index = indexOf(store)
  void index[changes].value
  return index
}
// The records that the index holds are the list's own; changes go through their reactive form.
const live = (records) => records.map((r) => reactive(r))

export const useAppStore = defineStore('app', {
  state: () => ({
    devices: [],
    link: null,
    vendor_id: 37,
    updateBatchSize: 20,
    appVersion: '',
    firmwareHelper: null,
    // Checks after firmware updates, by host name: they outlive the device's record, which
    // goes when the device restarts (goodbye) and comes back anew.
    verifications: new Map(),
    // Where each instance was seen, by full instance name: the interfaces of its multicast
    // answers and whether it answered at an address the user typed ("MDNS_SCAN_INTERFACE").
    seenOn: new Map(),
    // The addresses the user added ("add by address"), as the host keeps them.
    manualAddresses: [],
  }),

  getters: {
    allDevices: (state) => state.devices,
    vendorDevices() { return derived(this, 'members').records('maker') },
    // The maker's records split as the control view shows them (see splitGroups).
    vendorGroups() {
      const index = derived(this, 'members')
      return { amps: index.records('amps'), devices: index.records('devices') }
    },
    // A record's interfaces as a list of { name, address } and "by address".
    interfacesOf: (state) => (record) => seenOnList(state.seenOn.get(record.service)),
    // Derived once for the frame and both views: a view entered anew would otherwise go
    // through every record again for each of them.
    updating() { return derived(this, 'tallies').counts.running > 0 },
    updateAllEligible() { return derived(this, 'tallies').counts.eligible > 0 },
    conflicts() { return derived(this, 'tallies').counts.conflict },
  },

  actions: {
    async initialize() {
      info('AppStore: initializing')
      // The addresses the user added are only shown; discovery never waits for them.
      this.loadManualAddresses()
      // The build time lands on the page's performance timeline, where the benchmark reads it.
      performance.mark('firmware-catalogue-start')
      this.firmwareHelper = markRaw(await FirmwareCatalogue.create())
      performance.measure('firmware-catalogue', 'firmware-catalogue-start')
      this.appVersion = await app.getVersion()
      info('registering MDNS listeners')
      try {
        await listen('MDNS_SCAN_ADD', (event) => { this.addMdnsEntry(event.payload) }, { target: 'main' })
        await listen('MDNS_SCAN_REMOVE', (event) => { this.removeId(event.payload) }, { target: 'main' })
      } catch (e) {
        error(`Error registering MDNS_SCAN_ADD listener ${errorText(e)}`)
      }
      // Where devices were seen; before discovery starts, so that no report of the first run is missed.
      try {
        await listen('MDNS_SCAN_INTERFACE', (event) => { this.noteSeenOn(event.payload) }, { target: 'main' })
      } catch (e) {
        error(`Error registering MDNS_SCAN_INTERFACE listener ${errorText(e)}`)
      }
      info('Starting MDNS browse')
      try {
        await invoke('mdns_browse', { window: 'main' })
        info('MDNS browse started')
      } catch (e) {
        error(`Error invoking "mdns_browse": ${errorText(e)}`)
      }
    },

    async addMdnsEntry(entry) {
      const fresh = recordFromEntry(entry)
      try {
        await this.fixDevice(fresh)
      } catch {
        return
      }
      const offered = this.firmwareHelper
        ? this.firmwareHelper.getAvailableUpdate(fresh.software_id, fresh.firmwareVersion)
        : null
      fresh.hasNewFirmware = offered !== null
      fresh.updateFirmwareVersion = offered ? offered.version : ''
      if (reportVerification(this, fresh) === TOO_SOON) {
        // Nor does it say what the device runs: it keeps the version it was given and is not
        // offered the file again while it may still be taking the last one.
        Object.assign(fresh, { firmwareVersion: '', hasNewFirmware: false, updateFirmwareVersion: '' })
      }

      // Decided against the list as it is now, after the completion step. An empty serial
      // says nothing about identity, so such records match by host name only.
      const index = indexOf(this)
      const existing = index.match(fresh)
      if (existing) {
        this._updateDevice(reactive(existing), fresh)
        return
      }
      const sameIp = live(index.all('ip', fresh.ip))
      for (const d of sameIp) d.hasIPConflict = true
      fresh.hasIPConflict = sameIp.length > 0
      this._addDevice(fresh)
    },

    _addDevice(record) {
      info(`Add Device: ${record.id}`)
      record.update = null
      const index = indexOf(this)
      this.devices.push(record)
      index.added(toRaw(record))
    },

    _updateDevice(existing, fresh) {
      info(`Update Device: ${existing.id}`)
      const oldIp = existing.ip
      for (const key of MERGED_FIELDS) {
        if (replaces(fresh[key])) existing[key] = fresh[key]
      }
      // The offered version goes with the offer: after an update the record holds "", and a
      // device that comes back with its old version must be offered a version again.
      existing.hasNewFirmware = fresh.hasNewFirmware
      existing.updateFirmwareVersion = fresh.updateFirmwareVersion
      // Whether the version is known is a matter of the latest report alone.
      existing.statusUnknown = fresh.statusUnknown
      if (existing.update && existing.update.complete) existing.update = null
      existing.lastSeen = Date.now()
      indexOf(this).changed(toRaw(existing))
      if (existing.ip !== oldIp) this._moveConflicts(existing, oldIp)
    },

    // Keeps the marks true after a record's address changed: a pair left behind at the old
    // address is resolved, and the record joins any record at its new one.
    _moveConflicts(record, oldIp) {
      const index = indexOf(this)
      const raw = toRaw(record)
      const left = live(index.all('ip', oldIp).filter((d) => d !== raw))
      if (left.length === 1 && left[0].hasIPConflict) {
        info(`Conflict resolved on ip: ${oldIp}`)
        left[0].hasIPConflict = false
      }
      const joined = live(index.all('ip', record.ip).filter((d) => d !== raw))
      for (const d of joined) d.hasIPConflict = true
      record.hasIPConflict = joined.length > 0
    },

    // Multicast reports carry the interfaces, by-address ones the flag; each keeps the other's part.
    noteSeenOn(payload) {
      if (!payload || typeof payload.name !== 'string') return
      const old = this.seenOn.get(payload.name) ?? { interfaces: [], byAddress: false }
      const next = payload.byAddress
        ? { interfaces: old.interfaces, byAddress: true }
        : { interfaces: Array.isArray(payload.interfaces) ? payload.interfaces : [], byAddress: old.byAddress }
      this.seenOn.set(payload.name, next)
    },

    async loadManualAddresses() {
      try {
        this.manualAddresses = await manualDevices.list()
      } catch (e) {
        error(`Error reading the devices added by address: ${errorText(e)}`)
      }
    },

    // '' when added, else why not (shown under the field).
    async addManualAddress(typed) {
      try {
        const added = await manualDevices.add(typed)
        if (!this.manualAddresses.includes(added)) this.manualAddresses.push(added)
        info(`Added device address: ${added}`)
        return ''
      } catch (e) {
        return errorText(e)
      }
    },

    async removeManualAddress(address) {
      try {
        await manualDevices.remove(address)
        this.manualAddresses = this.manualAddresses.filter((a) => a !== address)
        info(`Removed device address: ${address}`)
      } catch (e) {
        error(`Error removing device address ${address}: ${errorText(e)}`)
      }
    },

    removeId(fullName) {
      this.seenOn.delete(fullName)
      const index = indexOf(this)
      const removed = live(index.all('service', fullName))
      if (removed.length === 0) return
      const first = removed[0]
      if (first.hasIPConflict) {
        const sharing = live(index.all('ip', first.ip))
        if (sharing.length === 2) {
          info(`Conflict resolved on ip: ${first.ip}`)
          for (const d of sharing) d.hasIPConflict = false
        }
      }
      // The others keep their order. A new array: taking one record out of the reactive one
      // moves every record after it, each move a change that is observed.
      const gone = new Set(removed.map((d) => toRaw(d)))
      for (const d of removed) {
        info(`Remove Device: ${d.id}`)
        index.removed(toRaw(d))
      }
      const kept = toRaw(this.devices).filter((d) => !gone.has(toRaw(d)))
      this.devices = kept
      index.replaced(kept)
      // Several records of one instance may sit at other addresses too; a record left alone
      // at any of them is no longer in conflict.
      for (const ip of new Set(removed.map((d) => d.ip))) {
        const left = live(index.all('ip', ip))
        if (left.length === 1 && left[0].hasIPConflict) {
          info(`Conflict resolved on ip: ${ip}`)
          left[0].hasIPConflict = false
        }
      }
    },

    fixDevice(record) {
      return fixDevice(record, (address, port, request) => this.websocketQuery(address, port, request))
    },

    websocketQuery(address, port, request) {
      return websocketQuery(address, port, request)
    },

    updateFirmware(device, options) {
      return updateFirmware(this, device, options)
    },

    updateAll() {
      return updateAll(this)
    },

    // For the whole-system test, which cannot wait 5 minutes for "no answer"; nothing in the
    // views calls it.
    _setVerifyTimeLimit(ms) {
      verifyLimits.noAnswerMs = ms
    },
  },
})
