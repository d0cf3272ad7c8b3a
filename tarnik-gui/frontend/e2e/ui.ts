// Finding things on the pages the way a user names them: dialogs by title,
// form items by label, cards by name.
import { expect } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { shot } from './harness'

export function dialog(page: Page, title: string): Locator {
  const heading = page.locator('.n-card-header__main').getByText(title, { exact: true })
  return page.locator('.app-modal').filter({ has: heading })
}

export function formItem(page: Page, scope: Locator, label: string): Locator {
  const text = page.locator('.n-form-item-label').getByText(label, { exact: true })
  return scope.locator('.n-form-item').filter({ has: text })
}

export function cardOf(page: Page, name: string): Locator {
  return page.getByTestId('entry-card').filter({ has: page.getByTestId('entry-name').getByText(name, { exact: true }) })
}

export const textInput = (item: Locator) => item.locator('input.n-input__input-el, textarea.n-input__textarea-el')

export async function type(page: Page, scope: Locator, label: string, value: string) {
  const input = textInput(formItem(page, scope, label))
  await input.fill('')
  await input.pressSequentially(value)
}

/** Selects a tab and waits until its view alone is shown. */
export async function openTab(page: Page, tab: string) {
  const tabs = page.getByTestId('entry-tabs')
  await tabs.waitFor({ timeout: 60_000 })
  await tabs.locator('.n-tabs-tab').getByText(tab, { exact: true }).click()
  await tabs.locator('.n-tabs-tab--active').getByText(tab, { exact: true }).waitFor()
  await expect.poll(() => tabs.locator('.n-tab-pane').count(), { timeout: 30_000 }).toBe(1)
}

/** The switch's position once its call and the listing after it are over. */
export async function switchSettles(toggle: Locator, on: boolean) {
  const state = async () => ({
    on: (await toggle.getAttribute('aria-checked')) === 'true',
    busy: ((await toggle.getAttribute('class')) ?? '').includes('n-switch--loading'),
  })
  await expect.poll(state, { timeout: 60_000 }).toEqual({ on, busy: false })
}

/** An error toast with this text, and its close button. */
export async function errorToast(page: Page, text: string) {
  const message = page.locator('.n-message--error-type').filter({ hasText: text })
  await message.first().waitFor({ timeout: 60_000 })
  expect(await message.first().locator('.n-message__close').count()).toBe(1)
  return message
}

/** Screenshots of the page as it is, in the dark theme and then the light one (and back). */
export async function shotBothThemes(page: Page, name: string) {
  const dark = (await page.getByTestId('header-theme').getAttribute('aria-label')) === 'light theme'
  await shot(page, `${name}-${dark ? 'dark' : 'light'}`)
  // Dispatched, so an open dialog's mask does not stand in the way.
  await page.getByTestId('header-theme').dispatchEvent('click')
  await shot(page, `${name}-${dark ? 'light' : 'dark'}`)
  await page.getByTestId('header-theme').dispatchEvent('click')
}
