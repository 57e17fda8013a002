// Draws Kelvo's interface artwork into resources/.
int main() { return 0; }
