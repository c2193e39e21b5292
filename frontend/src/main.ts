import { createApp } from 'vue'
import dayjs from 'dayjs'
import 'dayjs/locale/zh-cn'
import 'element-plus/theme-chalk/dark/css-vars.css'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'
import './styles/theme.css'
import App from './App.vue'
import { createAppRouter } from './router'
import { showWhenLoaded } from './shell'

// The calendar of the date pickers starts on Monday with this locale.
dayjs.locale('zh-cn')

const root = document.documentElement
root.setAttribute('data-theme', 'dark')
root.classList.add('dark')

createApp(App).use(createAppRouter()).mount('#app')
showWhenLoaded()
