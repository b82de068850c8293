// The program's entry point (the GTK shell comes next).
int main() { return 0; }
