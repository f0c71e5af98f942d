// The pages' lint: typescript-eslint's strict rules, the rules of hooks, and the layering
// the code keeps (the bridge is the only door to the native side; a page does not reach
// into another page's folder; the engine depends on nothing of the app).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const BRIDGE_ONLY = 'The native side is reached through src/bridge (bindings, listen), never window.__BRIVEL__.';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'tests/**', '**/*.mjs'] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  reactHooks.configs.flat.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-globals': ['error', { name: '__BRIVEL__', message: BRIDGE_ONLY }],
      'no-restricted-properties': [
        'error',
        { object: 'window', property: '__BRIVEL__', message: BRIDGE_ONLY },
        { object: 'globalThis', property: '__BRIVEL__', message: BRIDGE_ONLY },
      ],
    },
  },
  {
    // The bridge module itself installs and reads the bridge object.
    files: ['src/bridge/**'],
    rules: { 'no-restricted-globals': 'off', 'no-restricted-properties': 'off' },
  },
  {
    files: ['src/pages/*/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '^\\.\\./(?!\\.)[^/]+/',
              message: 'A page does not import another page\'s folder; move what both need to a shared module.',
            },
          ],
        },
      ],
    },
  },
  {
    files: ['src/engine/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ regex: '^\\.\\./', message: 'The engine imports nothing of the app.' }] },
      ],
    },
  },
  {
    files: ['src/bridge/**', 'src/export/**', 'src/editor/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ regex: '/pages/', message: 'Only the pages import their own folders.' }] },
      ],
    },
  },
);
