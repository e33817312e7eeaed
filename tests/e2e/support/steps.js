'use strict';
// Naming the step a test was at when something failed. The MCP client rejects every
// pending request with a bare "Connection closed" when the server goes away; through
// step() the rejection says which call it cut. Not a test file itself.

/**
 * `promise`, rejecting with "<name>: <cause>" (the original error as `cause`). It is
 * handled at once, so a test that fails before awaiting it (or leaves it on purpose)
 * reports its own failure, not an unhandled rejection once the client closes.
 */
function step(name, promise) {
  const named = Promise.resolve(promise).catch((error) => {
    throw new Error(`${name}: ${error && error.message ? error.message : error}`, { cause: error });
  });
  named.catch(() => {});
  return named;
}

module.exports = { step };
