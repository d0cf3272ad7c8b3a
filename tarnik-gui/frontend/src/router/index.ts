import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { useAppStore } from '@/stores/app'

declare module 'vue-router' {
  interface RouteMeta {
    title: string
    /** The layout that draws the route; the local store's choice when absent. */
    layout?: string
  }
}

export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    name: 'Home',
    meta: { title: '首页', layout: 'simple' },
    component: () => import('@/views/HomeView.vue'),
  },
  {
    path: '/:pathMatch(.*)*',
    name: '404',
    meta: { title: '404', layout: 'simple' },
    component: () => import('@/views/NotFoundView.vue'),
  },
]

/** The document title for a route: the site title, " - " and the route's title. */
export function routeTitle(siteTitle: string, routeTitle: string): string {
  return `${siteTitle} - ${routeTitle}`
}

const router = createRouter({
  history: createWebHistory('/'),
  routes,
  scrollBehavior: () => ({ left: 0, top: 0 }),
})

router.beforeEach((to) => {
  document.title = routeTitle(useAppStore().siteConfig.title, to.meta.title)
})

export default router
