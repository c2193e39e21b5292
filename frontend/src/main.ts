import { createApp } from 'vue'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'
import './styles/theme.css'
import App from './App.vue'
import { createAppRouter } from './router'
import { showWhenLoaded } from './shell'

const root = document.documentElement
root.setAttribute('data-theme', 'dark')

createApp(App).use(createAppRouter()).mount('#app')
showWhenLoaded()
