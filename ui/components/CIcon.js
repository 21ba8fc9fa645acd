// An icon of the set drawn as QIcon draws a "path|viewBox" icon, without a component
// instance: lists of hundreds of devices carry several icons per row.
import { h } from 'vue'

export default function CIcon(props) {
  const [d, viewBox] = props.name.split('|')
  return h('i', { class: 'q-icon', 'aria-hidden': 'true', style: props.size ? { fontSize: props.size } : null }, [
    h('svg', { viewBox }, [h('path', { d })]),
  ])
}

CIcon.props = { name: { type: String, required: true }, size: { type: String, default: null } }
