// The page's code runs in the browser; its tests and tools under Node.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
    },
  },
  { files: ['js/**/*.js', 'tests/dev-shim.js'], languageOptions: { globals: globals.browser } },
  {
    files: ['tests/**/*.mjs', 'tools/**', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
];
