// The CesiumJS viewer: loads ?file= (.kml or .kmz) with KmlDataSource into a Viewer without
// imagery or terrain, waits until the NetworkLinks it follows stop adding entities, and leaves
// in window.viewerResult what it drew for each placemark, read from the resolved entities.
/* global Cesium */
const kGraphics = ['billboard', 'point', 'polygon', 'polyline', 'model'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function hex(colour) {
  if (!colour) return null;
  return colour.toBytes().map((v) => v.toString(16).padStart(2, '0')).join('');
}

function colourOf(property, time) {
  const value = property && property.getValue(time);
  if (value instanceof Cesium.Color) return value;
  return value && value.color instanceof Cesium.Color ? value.color : null;
}

function iso(date) {
  return date ? Cesium.JulianDate.toIso8601(date, 0) : null;
}

// Adds what one entity draws to its placemark's record.
function addEntity(p, e, time) {
  if (e.billboard) {
    // KmlDataSource paints a yellow pin on a canvas for a point whose style names no image.
    p.kind = 'point';
    p.icon = e.billboard.image.getValue(time) instanceof HTMLCanvasElement ? 'default' : 'own';
    p.colour = hex(colourOf(e.billboard.color, time) || Cesium.Color.WHITE);
  } else if (e.point) {
    p.kind = 'point';
    p.colour = hex(colourOf(e.point.color, time));
  } else if (e.polygon) {
    p.kind = 'polygon';
    const filled = !e.polygon.fill || e.polygon.fill.getValue(time);
    p.colour = hex(filled ? colourOf(e.polygon.material, time) : colourOf(e.polygon.outlineColor, time));
  } else if (e.polyline) {
    p.kind = 'line';
    p.colour = hex(colourOf(e.polyline.material, time));
  }
  const graphics = e[kGraphics.find((g) => e[g])];
  p.shown = p.shown || (e.isShowing && (!graphics.show || graphics.show.getValue(time) !== false));
}

async function main() {
  const file = new URLSearchParams(location.search).get('file');
  const viewer = new Cesium.Viewer('map', {
    baseLayer: false, baseLayerPicker: false, geocoder: false, homeButton: false,
    sceneModePicker: false, navigationHelpButton: false, animation: false, timeline: false,
    fullscreenButton: false, infoBox: false, selectionIndicator: false,
  });
  const source = await Cesium.KmlDataSource.load(file, {
    camera: viewer.scene.camera, canvas: viewer.scene.canvas, screenOverlayContainer: viewer.container,
  });
  await viewer.dataSources.add(source);
  // Linked documents arrive after load() has resolved.
  for (let last = -1, stable = 0; stable < 3; await sleep(500)) {
    const n = source.entities.values.length;
    stable = n === last ? stable + 1 : 0;
    last = n;
  }
  const time = viewer.clock.currentTime;
  // A placemark is one KmlFeatureData; the parts of a MultiGeometry share their placemark's.
  const byPlacemark = new Map();
  for (const e of source.entities.values) {
    if (!e.kml || !kGraphics.some((g) => e[g])) continue;
    let p = byPlacemark.get(e.kml);
    if (!p) {
      const availability = e.availability;
      p = {name: e.name || null, kind: 'none', shown: false, icon: 'none', colour: null,
        described: Boolean(e.description && e.description.getValue(time)),
        begin: availability && availability.length ? iso(availability.start) : null,
        end: availability && availability.length ? iso(availability.stop) : null};
      byPlacemark.set(e.kml, p);
    }
    addEntity(p, e, time);
  }
  window.viewerResult = {viewer: 'cesium ' + Cesium.VERSION, ok: true, placemarks: [...byPlacemark.values()]};
}

main().catch((e) => {
  window.viewerResult = {viewer: 'cesium', ok: false, error: String(e && e.stack || e)};
});
