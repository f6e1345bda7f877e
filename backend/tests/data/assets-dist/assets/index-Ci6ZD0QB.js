const root = document.getElementById("root");
for (let i = 0; i < 3; i++) root.append(`fixture line ${i}\n`);
export const answer = 42;
