// What both map pages share: the channel to the host, reading the hidden inputs the host
// writes, the tile layer, and the car's marker. The host writes the inputs and starts a page
// with its initialize(); the page answers by calling the host's methods, whose results come
// back by callback.
window.onerror = function () { return true; };

var host = null;
var hostReady = new Promise(function (resolve) {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.mapHost;
    resolve(host);
  });
});

var map = null;
var marker = null;
var pollTimer = null;

function inputText(id) { var e = document.getElementById(id); return e ? e.value : ''; }
function inputInt(id) { var n = parseInt(inputText(id), 10); return isNaN(n) ? 0 : n; }
function inputFloat(id) { var n = parseFloat(inputText(id)); return isNaN(n) ? 0 : n; }

// The host's one tile server, with its attribution; none when the host gives no address.
function addTiles(h) {
  if (!h.tileUrl) return null;
  return L.tileLayer(h.tileUrl, { maxZoom: 19, attribution: h.tileAttribution }).addTo(map);
}

// The map follows the car: the old marker goes, a new one stands at the position.
function placeMarker(position) {
  map.panTo(position);
  if (marker) map.removeLayer(marker);
  marker = L.marker(position).addTo(map);
}

// The page's poll runs `step` again after 2 s.
function pollAgain(step) {
  clearTimeout(pollTimer);
  pollTimer = setTimeout(step, 2000);
}
