/* Adds two float inputs first, then scales the sum by a literal. */
float a, b, y;
void main() { y = (a + b) * 2.5; }
