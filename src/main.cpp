#include <cstdio>
int main() { std::puts("vyr-dashboard"); return 0; }
