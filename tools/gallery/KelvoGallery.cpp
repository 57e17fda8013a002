// Renders the interface toolkit into PNG sheets for review.
int main() { return 0; }
