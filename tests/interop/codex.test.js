'use strict';
// codex, headless, against the stand-in model and the real feedback server, in a
// network namespace of its own.
require('./support/netns').runInOwnNetwork(__filename);
require('./support/rounds').declareRounds('codex');
