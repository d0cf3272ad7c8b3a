// The pages' linter, as the Vue scaffold sets it up: Vue's essential rules
// and TypeScript's recommended ones over the pages, their tests, the browser
// suite and the build's own files.
import pluginVue from 'eslint-plugin-vue'
import { defineConfigWithVueTs, vueTsConfigs } from '@vue/eslint-config-typescript'

export default defineConfigWithVueTs(
  { name: 'tarnik/files', files: ['**/*.{ts,mts,vue}'] },
  { name: 'tarnik/ignored', ignores: ['**/dist/**', 'node_modules/**'] },
  pluginVue.configs['flat/essential'],
  vueTsConfigs.recommended,
  {
    name: 'tarnik/rules',
    rules: {
      // A form edits the fields of the reactive record its dialog owns and
      // hands it as `model`; replacing a prop is still an error.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
    },
  },
)
