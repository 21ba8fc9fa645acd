import { describe, it, expect } from 'vitest'
import { h } from 'vue'
import { mount } from '@vue/test-utils'
import {
  artworkFor, isRackUnitModel, isDarkPanelModel, isLightPanelModel,
  rackUnitArt, darkPanelArt, lightPanelArt,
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

  it('draws the geometry of each drawing in its view box', () => {
    const rack = mount(rackUnitArt).find('svg')
    expect(rack.attributes('viewbox') ?? rack.attributes('viewBox')).toBe('0 0 53 11')
    expect(rack.find('ellipse').attributes()).toMatchObject({ cx: '49.476', cy: '3.438', fill: '#03FF07' })

    const dark = mount(darkPanelArt)
    const knob = dark.find('circle')
    expect(knob.attributes()).toMatchObject({ cx: '14.875', cy: '18.3', r: '2.9', fill: '#838383' })
    // The glow refers to a filter of the same drawing, so it survives other drawings leaving.
    const filterId = dark.find('filter').attributes('id')
    expect(knob.attributes('filter')).toBe(`url(#${filterId})`)
    const two = mount({ render: () => h('div', [h(darkPanelArt), h(darkPanelArt)]) })
    const ids = two.findAll('filter').map((f) => f.attributes('id'))
    expect(new Set(ids).size).toBe(2)

    const light = mount(lightPanelArt)
    expect(light.find('circle').attributes()).toMatchObject({ cy: '18.444', fill: '#EEE' })
    expect(light.find('filter').exists()).toBe(false)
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

  it('has every icon the views use', () => {
    expect(Object.keys(AppIcons).sort()).toEqual([
      'iconAmps', 'iconAppMark', 'iconArrowRight', 'iconArrowUp', 'iconCheck', 'iconClear', 'iconConflict',
      'iconControl', 'iconDevices', 'iconExpand', 'iconRefresh', 'iconSearch', 'iconUpdate',
    ])
  })
})
