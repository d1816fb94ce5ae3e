import "@fontsource-variable/inter";
const root = document.getElementById("root");
if (root) root.textContent = "Halvane";
