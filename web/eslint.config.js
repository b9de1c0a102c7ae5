// The page's modules run in the browser, its tests and tools under Node. Nothing here is shipped
// with the page (web/CMakeLists.txt leaves it out).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    rules: {
      // Every binding is used, caught errors included; an unused argument may stand before a used
      // one, where a callback's signature needs it.
      'no-unused-vars': ['error', { vars: 'all', args: 'after-used', caughtErrors: 'all' }],
    },
  },
  { files: ['js/**/*.js'], languageOptions: { globals: globals.browser } },
  // The development stand-in for the native side is a classic script, loaded before the page.
  {
    files: ['tests/dev-shim.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  {
    files: ['tests/**/*.mjs', 'tools/**', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
];
