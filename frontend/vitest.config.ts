import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      include: ['tests/**/*.test.ts'],
      // Without this the form validator's import breaks and form rules never fail.
      server: { deps: { inline: ['element-plus'] } },
      restoreMocks: true,
    },
  }),
)
