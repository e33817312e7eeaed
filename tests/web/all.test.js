'use strict';
// One process for every page-layer unit file: jsdom costs about a second to start,
// so the files under unit/ are plain modules (not *.test.js) required from here.
const fs = require('node:fs');
const path = require('node:path');

const dir = path.join(__dirname, 'unit');
for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort()) {
  require(path.join(dir, name));
}
