// Pure readers of one discovery report (MdnsEntry); no side effects.

export function instanceLabel(entry) {
  const name = entry.name ?? ''
  const at = name.indexOf('._tesconnect')
  return at < 0 ? name : name.slice(0, at)
}

export function deviceIdFromHost(entry) {
  return (entry.host ?? '').replace('.local.', '')
}

export function txtString(entry, key) {
  const props = entry.properties ?? {}
  if (!Object.prototype.hasOwnProperty.call(props, key)) return ''
  const value = props[key]
  return value == null ? '' : String(value)
}

// A decimal numeral with optional sign, fraction and exponent, white space around it allowed.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/

export function txtNumber(entry, key) {
  const text = txtString(entry, key)
  if (text === '') return -1
  const trimmed = text.trim()
  return DECIMAL.test(trimmed) ? Number(trimmed) : NaN
}

const CONNECT = 'Solaridge Connect '

export function shortModelName(model) {
  return model.startsWith(CONNECT) ? 'SRc' + model.slice(CONNECT.length) : model
}

// Host part of a ws:// or http:// address: IPv6 in brackets, its zone suffix written
// as "%25" so that the address stays a valid URL.
export function urlHost(ip) {
  if (ip == null) return ''
  if (!ip.includes(':')) return ip
  const [addr, zone] = ip.split('%', 2)
  return zone === undefined ? `[${addr}]` : `[${addr}%25${zone}]`
}

export const BY_ADDRESS = 'by address'

// Where an instance was seen, from its "MDNS_SCAN_INTERFACE" reports: { name, address }
// per interface, then the text "by address" when it answered at an address the user typed.
export function seenOnList(seen) {
  if (!seen) return []
  const list = (seen.interfaces ?? []).map((i) => ({ name: i.name ?? '', address: i.address ?? '' }))
  return seen.byAddress ? [...list, BY_ADDRESS] : list
}

// "eth0 169.254.200.1, eth1 10.4.0.2, by address"
export function seenOnText(list) {
  return (list ?? []).map((i) => (typeof i === 'string' ? i : [i.name, i.address].filter(Boolean).join(' '))).join(', ')
}
