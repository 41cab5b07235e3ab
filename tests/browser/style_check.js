// Checks a style with the style validator MapLibre ships, for
// tests/python/test_webstyle.py:
//
//   node style_check.js < {style, cases: [{layer, property, zoom, properties}]}
//
// Prints {errors: [validation messages], values: [value per case]}: each
// case evaluates one paint or layout property (or, with property "filter",
// the layer's filter) of one layer for a feature with `properties`.
'use strict';

const spec = require('@maplibre/maplibre-gl-style-spec');

let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => {
  const { style, cases } = JSON.parse(input);
  const errors = spec.validateStyleMin(style).map((e) => e.message);
  const layers = new Map(style.layers.map((l) => [l.id, l]));
  const values = cases.map((c) => {
    const layer = layers.get(c.layer);
    if (!layer) return { error: 'no layer ' + c.layer };
    const feature = { type: 1, properties: c.properties || {} };
    const globals = { zoom: c.zoom };
    if (c.property === 'filter') {
      if (!layer.filter) return true;
      const f = spec.featureFilter(layer.filter);
      return f.filter(globals, feature);
    }
    const group = (layer.paint && c.property in layer.paint) ? 'paint' : 'layout';
    const value = (layer[group] || {})[c.property];
    const ref = spec.latest[group + '_' + layer.type][c.property];
    const expr = spec.createPropertyExpression(value, ref);
    if (expr.result !== 'success') return { error: expr.value.map((e) => e.message).join('; ') };
    const out = expr.value.evaluate(globals, feature);
    if (out && typeof out === 'object' && 'available' in out) return out.name;  // an image
    return out && typeof out.toString === 'function' && out.r !== undefined
      ? [Math.round(out.r * 255), Math.round(out.g * 255), Math.round(out.b * 255), out.a]
      : out;
  });
  process.stdout.write(JSON.stringify({ errors, values }));
});
