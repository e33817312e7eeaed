/*
 * LaterScripts: the page's scripts that neither the first paint nor the
 * channel needs (the Markdown parser and sanitiser, prompts, sounds,
 * notifications). The markup lists them with a type the browser neither
 * fetches nor runs, so the page is ready without parsing and running them;
 * load() runs them once, in the markup's order (the page calls it once the
 * channel is confirmed); what needs them waits for loaded(). A script that
 * fails to load keeps its place in the markup, and the next load() tries it
 * again. Published as Quillmere.LaterScripts.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const TYPE = 'text/x-quillmere-later';
  let loading = null;
  let tried;
  const firstTry = new Promise((resolve) => {
    tried = resolve;
  });

  function run(tag) {
    return new Promise((resolve, reject) => {
      const src = tag.getAttribute('src');
      const script = global.document.createElement('script');
      script.async = false; // run in the markup's order, whichever arrives first
      script.addEventListener('load', () => resolve());
      script.addEventListener('error', () => {
        script.replaceWith(tag);
        reject(new Error('page script could not be loaded: ' + src));
      });
      script.src = src;
      tag.replaceWith(script);
    });
  }

  /** Runs the later scripts; the promise settles when all of them ran or one failed. */
  function load() {
    if (!loading) {
      const tags = Array.from(global.document.querySelectorAll('script[type="' + TYPE + '"]'));
      loading = Promise.all(tags.map(run));
      loading.then(tried, () => {
        loading = null;
        tried();
      });
    }
    return loading;
  }

  /** Settles (never fails) once the first load() has run what it could. */
  function loaded() {
    return firstTry;
  }

  Quillmere.LaterScripts = { TYPE: TYPE, load: load, loaded: loaded };
})(typeof window !== 'undefined' ? window : globalThis);
