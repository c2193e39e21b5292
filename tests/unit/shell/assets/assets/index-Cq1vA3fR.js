const app = document.getElementById("app");
app.textContent = "模拟投资";
export { app };
