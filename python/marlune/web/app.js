// The page of `marlune serve`: one MapLibre map of the chart set.
//
// Soundings and names are drawn as images painted here on a canvas, so the
// page needs no font files (see webstyle.py for the image ids). Chart
// symbols are the server's SVGs, loaded before the map asks for them.
'use strict';

(async function main() {
  const [style, classes] = await Promise.all([
    fetch('/style.json').then((r) => r.json()),
    fetch('/classes.json').then((r) => r.json()),
  ]);
  // Tile URLs in the style are paths of this server.
  for (const src of Object.values(style.sources)) {
    // (Not through URL(), which would escape the {z}/{x}/{y} braces.)
    if (src.tiles) src.tiles = src.tiles.map((t) => (t.startsWith('/') ? location.origin + t : t));
  }
  const meta = style.metadata || {};
  const palette = meta['marlune:palette'] || {};
  const symbols = await loadSymbols(meta['marlune:symbols'] || []);
  const symbolPixels = meta['marlune:symbol_pixels'] || 48;

  const map = new maplibregl.Map({
    container: 'map',
    style,
    hash: true,
    attributionControl: false,
    maxPitch: 0,
    dragRotate: false,
  });
  map.touchZoomRotate.disableRotation();
  map.addControl(new maplibregl.NavigationControl({ showCompass: false }), 'top-right');
  map.addControl(new maplibregl.ScaleControl({ unit: 'nautical', maxWidth: 120 }), 'bottom-left');
  map.addControl(new maplibregl.ScaleControl({ unit: 'metric', maxWidth: 120 }), 'bottom-left');
  window.marluneMap = map;

  // Text is painted at once; a symbol's SVG is decoded the first time the
  // map asks for it (decoding all of them up front takes seconds).
  window.marluneDecoding = 0;
  map.on('styleimagemissing', (e) => {
    if (map.hasImage(e.id)) return;
    const ratio = pixelRatio();
    let image = null;
    if (e.id.startsWith('sdg:')) image = drawSounding(e.id.slice(4), palette, ratio);
    else if (e.id.startsWith('txt:')) image = drawName(e.id.slice(6), e.id[4] === 'i', palette, ratio);
    if (image) {
      map.addImage(e.id, image.data, { pixelRatio: image.ratio });
      return;
    }
    const svg = symbols.get(e.id);
    if (!svg) return;
    // A clear square of the symbol's size now, its picture once decoded:
    // same size, so the tiles need no new layout.
    const size = Math.round(symbolPixels * ratio);
    map.addImage(e.id, { width: size, height: size, data: new Uint8Array(size * size * 4) },
      { pixelRatio: ratio });
    window.marluneDecoding += 1;
    decodeSymbol(svg.text).then((img) => {
      if (img && map.hasImage(e.id)) map.updateImage(e.id, drawSymbol(img, ratio, symbolPixels).data);
    }).finally(() => { window.marluneDecoding -= 1; });
  });

  const cursor = document.getElementById('cursor');
  map.on('mousemove', (e) => { cursor.textContent = formatPosition(e.lngLat); });
  map.getCanvas().addEventListener('mouseleave', () => { cursor.textContent = ''; });
  // A view changed from the address leaves the read-out stale.
  window.addEventListener('hashchange', () => { cursor.textContent = ''; });

  const toggle = document.getElementById('show-updates');
  toggle.addEventListener('change', () => {
    for (const layer of map.getStyle().layers) {
      if (layer.id === 'updates' || layer.id.startsWith('updates-')) {
        map.setLayoutProperty(layer.id, 'visibility', toggle.checked ? 'visible' : 'none');
      }
    }
  });

  map.on('click', (e) => {
    const box = [[e.point.x - 4, e.point.y - 4], [e.point.x + 4, e.point.y + 4]];
    const found = map.queryRenderedFeatures(box).filter((f) => f.source === 'chart');
    if (!found.length) return;
    new maplibregl.Popup({ maxWidth: '360px' })
      .setLngLat(e.lngLat)
      .setDOMContent(describe(found.slice(0, 6), classes))
      .addTo(map);
  });
  map.on('load', () => { document.body.dataset.loaded = '1'; });
})().catch((err) => {
  console.error('marlune: the page could not start:', err);
});

// 32°31.250'S 060°55.120'E
function formatPosition(ll) {
  const part = (value, width, pos, neg) => {
    const a = Math.abs(value);
    let deg = Math.floor(a);
    let min = (a - deg) * 60;
    if (min >= 59.9995) { deg += 1; min = 0; }
    return String(deg).padStart(width, '0') + '\u00b0' + min.toFixed(3).padStart(6, '0') +
      "'" + (value < 0 ? neg : pos);
  };
  return part(ll.lat, 2, 'N', 'S') + ' ' + part(ll.lng, 3, 'E', 'W');
}

function describe(features, classes) {
  const root = document.createElement('div');
  root.className = 'feature-info';
  const skip = new Set(['OBJL']);
  for (const f of features) {
    const p = f.properties || {};
    const cls = classes[String(p.OBJL)];
    const h = document.createElement('h3');
    h.textContent = cls ? cls.name : (f.sourceLayer === 'POINT_SOUNDG' ? 'Sounding' : f.sourceLayer);
    const small = document.createElement('small');
    small.textContent = ' ' + (cls ? cls.acronym + ', ' : '') + f.sourceLayer;
    h.appendChild(small);
    root.appendChild(h);
    const table = document.createElement('table');
    for (const [k, v] of Object.entries(p)) {
      if (skip.has(k) || v === null || v === '') continue;
      const tr = table.insertRow();
      tr.insertCell().textContent = k;
      tr.insertCell().textContent = String(v);
    }
    root.appendChild(table);
  }
  return root;
}

// {name: {text}} of the symbols the style uses.
async function loadSymbols(names) {
  const out = new Map();
  if (!names.length) return out;
  const svgs = await fetch('/symbols.json').then((r) => r.json());
  for (const name of names) if (svgs[name]) out.set(name, { text: svgs[name] });
  return out;
}

async function decodeSymbol(text) {
  const img = new Image();
  img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text);
  try {
    await img.decode();
    return img;
  } catch (err) {
    console.warn('marlune: a symbol did not decode');
    return null;
  }
}

function pixelRatio() {
  return Math.max(1, Math.min(3, window.devicePixelRatio || 1));
}

function canvas(w, h) {
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.ceil(w));
  c.height = Math.max(1, Math.ceil(h));
  return c;
}

function imageOf(c, ratio) {
  const ctx = c.getContext('2d');
  return { data: ctx.getImageData(0, 0, c.width, c.height), ratio };
}

// A sounding as charts print it: whole metres, tenths as a smaller figure
// set lower; a drying height (negative) underlined.
function drawSounding(spec, palette, ratio) {
  const sep = spec.indexOf(':');
  const shallow = spec.slice(0, sep) === '2';
  const value = Number(spec.slice(sep + 1));
  const ink = shallow ? (palette.SNDG2 || '#070707') : (palette.SNDG1 || '#7d898c');
  const a = Math.abs(value);
  let whole = String(Math.trunc(a));
  let tenth = a < 31 ? String(Math.round((a - Math.trunc(a)) * 10)) : '';
  if (tenth === '10') { whole = String(Math.trunc(a) + 1); tenth = ''; }
  if (tenth === '0') tenth = '';
  const big = 11 * ratio;
  const small = 8 * ratio;
  const probe = canvas(1, 1).getContext('2d');
  probe.font = big + 'px sans-serif';
  const w1 = probe.measureText(whole).width;
  probe.font = small + 'px sans-serif';
  const w2 = tenth ? probe.measureText(tenth).width : 0;
  const pad = 1.5 * ratio;
  const c = canvas(w1 + w2 + 2 * pad, big * 1.35 + pad);
  const ctx = c.getContext('2d');
  ctx.fillStyle = ink;
  ctx.textBaseline = 'alphabetic';
  ctx.font = big + 'px sans-serif';
  const base = big * 0.95;
  ctx.fillText(whole, pad, base);
  if (tenth) {
    ctx.font = small + 'px sans-serif';
    ctx.fillText(tenth, pad + w1, base + small * 0.35);
  }
  if (value < 0) ctx.fillRect(pad, base + small * 0.45, w1 + w2, ratio);
  return imageOf(c, ratio);
}

function drawName(text, italic, palette, ratio) {
  const size = 11 * ratio;
  const font = (italic ? 'italic ' : '') + size + 'px sans-serif';
  const probe = canvas(1, 1).getContext('2d');
  probe.font = font;
  const halo = 2 * ratio;
  const c = canvas(probe.measureText(text).width + 2 * halo, size * 1.3 + 2 * halo);
  const ctx = c.getContext('2d');
  ctx.font = font;
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  ctx.lineWidth = halo * 1.5;
  ctx.strokeStyle = 'rgba(255,255,255,0.8)';
  ctx.strokeText(text, halo, c.height / 2);
  ctx.fillStyle = palette.CHBLK || '#070707';
  ctx.fillText(text, halo, c.height / 2);
  return imageOf(c, ratio);
}

function drawSymbol(img, ratio, pixels) {
  const size = Math.round(pixels * ratio);
  const c = canvas(size, size);
  c.getContext('2d').drawImage(img, 0, 0, size, size);
  return imageOf(c, ratio);
}
