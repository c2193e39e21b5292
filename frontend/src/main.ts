import { createApp } from 'vue'
import 'element-plus/theme-chalk/dark/css-vars.css'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'
import './styles/theme.css'
import App from './App.vue'
import { createAppRouter } from './router'
import { showWhenLoaded } from './shell'

const root = document.documentElement
root.setAttribute('data-theme', 'dark')
// The UI library's own dark palette keys on this class.
root.classList.add('dark')

createApp(App).use(createAppRouter()).mount('#app')
showWhenLoaded()
