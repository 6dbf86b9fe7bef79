// The OpenLayers viewer: loads ?file= (a .kml, or a .kmz unpacked with JSZip the way OpenLayers'
// own KMZ example does: its first .kml entry, its images through iconUrlFunction), draws it on a
// map and leaves in window.viewerResult what it drew for each placemark, read from the style
// objects OpenLayers resolved. OpenLayers follows no NetworkLink and reads no time.
import KML from 'ol/format/KML.js';
import Map from 'ol/Map.js';
import View from 'ol/View.js';
import VectorLayer from 'ol/layer/Vector.js';
import VectorSource from 'ol/source/Vector.js';
import Icon from 'ol/style/Icon.js';
import ImageState from 'ol/ImageState.js';
import {VERSION} from 'ol/util.js';
import {asArray} from 'ol/color.js';
import JSZip from 'jszip';

// What ol/format/KML draws a point with when its IconStyle names no image.
const kDefaultIcon = 'https://maps.google.com/mapfiles/kml/pushpin/ylw-pushpin.png';

function hex(colour) {
  if (!colour) return null;
  const [r, g, b, a = 1] = asArray(colour);
  return [r, g, b, Math.round(a * 255)].map((v) => v.toString(16).padStart(2, '0')).join('');
}

function kindOf(geometry) {
  const type = geometry ? geometry.getType() : '';
  if (/Point/.test(type)) return 'point';
  if (/Polygon/.test(type)) return 'polygon';
  if (/LineString/.test(type)) return 'line';
  return type ? 'other' : 'none';
}

function stylesOf(feature) {
  const fn = feature.getStyleFunction();
  const styles = fn ? fn(feature, 1000) : null;
  if (!styles) return [];
  return Array.isArray(styles) ? styles : [styles];
}

// Waits until every icon has loaded or failed; OpenLayers draws neither a point nor its name
// whose icon failed.
async function loadIcons(icons) {
  for (const icon of icons) icon.load();
  for (let i = 0; i < 200; i++) {
    if (![...icons].some((icon) => icon.getImageState() <= ImageState.LOADING)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function readDocument(url) {
  const bytes = await (await fetch(url)).arrayBuffer();
  const head = new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength));
  if (!(head[0] === 0x50 && head[1] === 0x4b && head[2] === 3 && head[3] === 4)) {
    return {text: new TextDecoder().decode(bytes), images: {}};
  }
  const zip = await JSZip.loadAsync(bytes);
  const kmls = zip.file(/\.kml$/i);
  if (!kmls.length) throw new Error('no .kml entry in the archive');
  const images = {};
  for (const entry of zip.file(/.*/)) {
    if (!/\.kml$/i.test(entry.name)) images[entry.name] = URL.createObjectURL(await entry.async('blob'));
  }
  return {text: await kmls[0].async('string'), images};
}

async function main() {
  const file = new URLSearchParams(location.search).get('file');
  const {text, images} = await readDocument(file);
  const pageDir = location.href.slice(0, location.href.lastIndexOf('/') + 1);
  const iconUrlFunction = (href) => images[href.startsWith(pageDir) ? href.slice(pageDir.length) : href] || href;
  const format = new KML({extractStyles: true, showPointNames: true, iconUrlFunction});
  const features = format.readFeatures(text, {featureProjection: 'EPSG:3857'});

  const source = new VectorSource({features});
  const map = new Map({target: 'map', layers: [new VectorLayer({source})],
    view: new View({center: [0, 0], zoom: 1}), controls: []});
  if (!source.isEmpty()) map.getView().fit(source.getExtent());
  const rendered = new Promise((r) => map.once('rendercomplete', r));

  const icons = new Set();
  for (const f of features) {
    for (const s of stylesOf(f)) if (s.getImage() instanceof Icon) icons.add(s.getImage());
  }
  await loadIcons(icons);
  await rendered;

  const placemarks = features.map((f) => {
    const kind = kindOf(f.getGeometry());
    const p = {name: f.get('name') || null, kind, shown: false, icon: 'none', colour: null,
      described: Boolean(f.get('description')), begin: null, end: null};
    for (const s of stylesOf(f)) {
      const image = s.getImage();
      if (kind === 'point' && image) {
        if (image instanceof Icon) {
          p.icon = image.getSrc() === kDefaultIcon ? 'default' : 'own';
          p.shown = image.getImageState() === ImageState.LOADED;
          p.colour = hex(image.getColor() || [255, 255, 255, 1]);
        } else {
          p.shown = true;
          p.colour = hex(image.getFill && image.getFill() ? image.getFill().getColor() : null);
        }
      }
      const fill = s.getFill();
      const stroke = s.getStroke();
      if (kind === 'polygon' && (fill || stroke)) {
        p.shown = true;
        p.colour = hex(fill ? fill.getColor() : null);
      }
      if (kind === 'line' && stroke) {
        p.shown = true;
        p.colour = hex(stroke.getColor());
      }
    }
    return p;
  });
  window.viewerResult = {viewer: 'openlayers ' + VERSION, ok: true, placemarks};
}

main().catch((e) => {
  window.viewerResult = {viewer: 'openlayers ' + VERSION, ok: false, error: String(e && e.stack || e)};
});
