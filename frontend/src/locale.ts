// Chinese for the UI library; with the date library's zh-cn locale the calendars start on Monday.
import dayjs from 'dayjs'
import 'dayjs/locale/zh-cn'
import zhCn from 'element-plus/es/locale/lang/zh-cn'

dayjs.locale('zh-cn')

export const uiLocale = zhCn
