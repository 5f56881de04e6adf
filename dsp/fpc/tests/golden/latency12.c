/* Multiplies four long inputs left to right, then adds a fifth. */
long a, b, c, d, e, y;
void main() { y = a * b * c * d + e; }
