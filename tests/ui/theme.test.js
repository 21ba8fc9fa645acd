import { describe, it, expect } from 'vitest'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { mount } from '@vue/test-utils'
import {
  artworkFor, isRackUnitModel, isDarkPanelModel, isLightPanelModel,
  rackUnitArt, darkPanelArt, lightPanelArt, ArtSprite, glowFilterId,
} from '../../ui/assets/artwork.js'
import { AppIcons } from '../../ui/assets/icons.js'

describe('device artwork by model id', () => {
  // [model_id, rack, dark, light, drawing]
  const cases = [
    [-1, true, false, false, rackUnitArt],
    [0, true, false, false, rackUnitArt],
    [9999, true, false, false, rackUnitArt],
    [10000, true, false, false, rackUnitArt],
    [10001, false, false, true, lightPanelArt],
    [10002, false, true, false, darkPanelArt],
    [10003, false, false, true, lightPanelArt],
    [10004, false, true, false, darkPanelArt],
    [10005, false, false, true, lightPanelArt],
    [10006, false, true, false, darkPanelArt],
    [10007, false, false, true, lightPanelArt],
    [10008, false, true, false, darkPanelArt],
    [10009, false, false, false, null],
    [20000, false, false, false, null],
    [NaN, false, false, false, null],
  ]
  it.each(cases)('model_id %s', (id, rack, dark, light, drawing) => {
    expect([isRackUnitModel(id), isDarkPanelModel(id), isLightPanelModel(id)]).toEqual([rack, dark, light])
    expect(artworkFor(id)).toBe(drawing)
  })

  it('draws each drawing in its own box, with the given geometry', () => {
    const svg = (art) => mount(art).find('svg')
    const viewBox = (w) => w.attributes('viewbox') ?? w.attributes('viewBox')

    const rack = svg(rackUnitArt)
    expect(viewBox(rack)).toBe('0 0 53 11')
    expect(rack.find('ellipse').attributes()).toMatchObject({ cx: '49.476', cy: '3.438', fill: '#03FF07' })
    expect(rack.findAll('rect').map((r) => r.attributes('fill'))).toEqual(['#D9D9D9', 'black'])

    const dark = svg(darkPanelArt)
    expect(viewBox(dark)).toBe('0 0 29 28')
    const knob = dark.find('circle')
    expect(knob.attributes()).toMatchObject({ cx: '14.875', cy: '18.3', r: '2.9', fill: '#838383' })
    // The glow is a filter of the page's sprite, defined once for every drawing.
    const sprite = mount(ArtSprite)
    expect(sprite.find('filter').attributes('id')).toBe(glowFilterId)
    expect(knob.attributes('filter')).toBe(`url(#${glowFilterId})`)

    const light = svg(lightPanelArt)
    expect(viewBox(light)).toBe('0 0 29 28')
    expect(light.find('circle').attributes()).toMatchObject({ cy: '18.444', fill: '#EEE' })
    expect(light.find('circle').attributes('filter')).toBeUndefined()
    expect(light.find('path').attributes('fill')).toBe('#D8E1E1')
  })
})

describe('icon set', () => {
  it.each(Object.entries(AppIcons))('%s is one path in the 96 x 96 box', (name, value) => {
    const [d, viewBox, ...rest] = value.split('|')
    expect(rest).toEqual([])
    expect(viewBox).toBe('0 0 96 96')
    // One path: no multi-path separator of the icon component, only path commands and numbers.
    expect(d).not.toContain('&&')
    expect(d).toMatch(/^M[\d.\sMLHVAZ-]+$/)
    expect(d.trim().endsWith('Z')).toBe(true)
    // Every coordinate pair of a move or line stays inside the box.
    for (const m of d.matchAll(/[ML](-?[\d.]+) (-?[\d.]+)/g)) {
      const [x, y] = [Number(m[1]), Number(m[2])]
      expect(x >= 0 && x <= 96 && y >= 0 && y <= 96, `${name}: ${x},${y}`).toBe(true)
    }
  })

  // Read from the page's sources: the names each view and component imports from the icon
  // file, against the set (whose every member the test above checks as drawn).
  it('has every icon the views use, and none that no view uses', () => {
    const uiDir = join(process.cwd(), 'ui')  // the tests run from the repository's root
    const sources = readdirSync(uiDir, { recursive: true })
      .filter((f) => /\.(vue|js)$/.test(f) && !f.startsWith('node_modules') && !f.startsWith('dist'))
    const used = new Set()
    for (const f of sources) {
      const text = readFileSync(join(uiDir, f), 'utf8')
      for (const m of text.matchAll(/import\s*\{([^}]*)\}\s*from\s*'[./]*assets\/icons\.js'/g)) {
        for (const name of m[1].split(',').map((n) => n.trim()).filter(Boolean)) used.add(name)
      }
    }
    expect(used.size).toBeGreaterThan(0)
    expect([...used].sort()).toEqual(Object.keys(AppIcons).sort())
  })
})
