/*
 * SettingsPanels: the settings tab's panels that are drawn by script (the
 * prompt library, sounds, system notifications) are built the first time the
 * tab is opened, not while the page starts: a panel's owner says how to build
 * it (add), the tab's first opening builds them all, in the order they were
 * added (open). A panel added once the tab has been opened is built at once.
 * A panel that fails to build is reported and leaves the others standing.
 * Published as Quillmere.SettingsPanels.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  function build(panel) {
    try {
      panel.build();
    } catch (error) {
      console.error('❌ the ' + panel.name + ' settings panel could not be built:', error);
    }
  }

  function SettingsPanels() {
    this.waiting = [];
    this.opened = false;
  }

  SettingsPanels.prototype.add = function (name, buildPanel) {
    const panel = { name: name, build: buildPanel };
    if (this.opened) {
      build(panel);
    } else {
      this.waiting.push(panel);
    }
  };

  // Builds the waiting panels; true the first time, false once they are built.
  SettingsPanels.prototype.open = function () {
    if (this.opened) {
      return false;
    }
    this.opened = true;
    const panels = this.waiting;
    this.waiting = [];
    panels.forEach(build);
    return true;
  };

  SettingsPanels.prototype.isOpened = function () {
    return this.opened;
  };

  Quillmere.SettingsPanels = SettingsPanels;
})(typeof window !== 'undefined' ? window : globalThis);
