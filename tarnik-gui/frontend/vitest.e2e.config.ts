import { defineConfig } from 'vitest/config'

// The browser tests share one machine-wide resource, core's control port, so
// they run one file at a time in a single worker.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    pool: 'forks',
    testTimeout: 120_000,
    hookTimeout: 60_000,
    teardownTimeout: 60_000,
    reporters: ['verbose'],
  },
})
