// The least a C++ program costs to start: what modhost's start-up is measured against.
int main() { return 0; }
