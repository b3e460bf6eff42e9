// Source texts the language-server tests open.
'use strict';

// A struct with a constructor, an enum, a class with a method, globals, a
// free function with a `var` local, and calls of them.
const program = [
  'struct Point {', //  0
  '    int x;', //  1
  '    int y;', //  2
  '    Point(int a, int b) { this.x = a; this.y = b; }', //  3
  '}', //  4
  '', //  5
  'enum Color { Red, Green, Blue }', //  6
  '', //  7
  'class Counter {', //  8
  '    int n;', //  9
  '    void bump() { n = n + 1; }', // 10
  '}', // 11
  '', // 12
  'Counter counter = new Counter();', // 13
  'const int name = 3;', // 14
  '', // 15
  'int total(int n) {', // 16
  '    var sum = n + name;', // 17
  '    int plain = 1;', // 18
  '    return sum + plain;', // 19
  '}', // 20
  '', // 21
  'int Main() {', // 22
  '    print("hi");', // 23
  '    counter.bump();', // 24
  '    Point p = new Point(1, 2);', // 25
  '    return total(2);', // 26
  '}', // 27
  '',
].join('\n');

// Line 3 holds the three-letter word "foo" from column 5 (1-based), where
// the parser stops.
const syntaxError = 'int Main() {\n    int x = 1\n    foo(x);\n    return 0;\n}\n';
const syntaxFixed = 'int Main() {\n    int x = 1;\n    return x;\n}\n';
const semanticError = 'int Main() {\n    int x = 1;\n    int x = 2;\n    return x;\n}\n';

// A module and a root that imports it; the root's global shares its name
// with a function of the module.
const moduleGood = 'module Geometry;\n\nint scale(int v) { return v * 2; }\n\nint area(int w, int h) { return w * h; }\n';
const moduleBroken = 'module Geometry;\n\nint scale(int v) { return v * 2; }\n\nint area(int w, int h) { return w * h }\n';
const importer = [
  'import Geometry;',
  '',
  'int scale = 3;',
  '',
  'int Main() {',
  '    int n = scale + 1;',
  '    return area(2, 3) + n;',
  '}',
  '',
].join('\n');

// Two classes with a method `run` and a free function `run`, the first of
// them declared first; `var` locals of a literal's type.
const runs = [
  'class Engine {', //  0
  '    int run() { return 1; }', //  1
  '}', //  2
  '', //  3
  'class Other {', //  4
  '    int run(int times) { return 2 * times; }', //  5
  '}', //  6
  '', //  7
  'int run() { return 3; }', //  8
  '', //  9
  'int Main() {', // 10
  '    Other o = new Other();', // 11
  '    var a = 5;', // 12
  '    var f = 2.5;', // 13
  '    int run2 = run() + o.run(a);', // 14
  '    return run2;', // 15
  '}', // 16
  '',
].join('\n');

// A module with a generic class that the root instantiates, one that
// nobody instantiates, and a plain class with a method of the same name.
const shapes = [
  'module shapes;', //  0
  '', //  1
  'class Box<T> {', //  2
  '    T item;', //  3
  '    void Put(T x) { item = x; }', //  4
  '    T Get() { return item; }', //  5
  '}', //  6
  '', //  7
  'class Cell<T> {', //  8
  '    T v;', //  9
  '    void Set(T x) { v = x; this.v = x; }', // 10
  '}', // 11
  '', // 12
  'class Plain {', // 13
  '    int item;', // 14
  '    void Put(int x) { item = x; }', // 15
  '}', // 16
  '',
].join('\n');
const shapesUser = [
  'import shapes;', // 0
  '', // 1
  'int Main() {', // 2
  '    Box<int> box = new Box<int>();', // 3
  '    box.Put(5);', // 4
  '    Plain p = new Plain();', // 5
  '    p.Put(3);', // 6
  '    return box.Get();', // 7
  '}', // 8
  '',
].join('\n');

// A module with a struct, a free function, a generic class and two
// generic functions, one of them never called, and a root that uses them.
const geo = [
  'module geo;', //  0
  '', //  1
  'struct Pt {', //  2
  '    int x;', //  3
  '    int y;', //  4
  '}', //  5
  '', //  6
  'int norm(Pt p) { return p.x * p.x + p.y * p.y; }', //  7
  '', //  8
  'class Box<T> {', //  9
  '    T item;', // 10
  '    void Put(T x) { item = x; }', // 11
  '    T Take() { return item; }', // 12
  '}', // 13
  '', // 14
  'T pick<T>(T a, T b) { return a; }', // 15
  '', // 16
  'T never<T>(T a) { return a; }', // 17
  '',
].join('\n');
const geoUser = [
  'import geo;', // 0
  '', // 1
  'int Main() {', // 2
  '    Pt p = new Pt();', // 3
  '    Box<int> b = new Box<int>();', // 4
  '    b.Put(norm(p));', // 5
  '    int k = pick(1, 2);', // 6
  '    double d = pick(1.5, 2.5);', // 7
  '    return b.Take() + k;', // 8
  '}', // 9
  '',
].join('\n');

// Two modules and a root that names their members through the modules'
// names: a function and a global of units, a class and a function of geo.
const units = [
  'module units;', // 0
  'int scale(int v) { return v * 3; }', // 1
  'int factor = 2;', // 2
  '',
].join('\n');
const geoShapes = [
  'module geo;', // 0
  '', // 1
  'class Shape {', // 2
  '    int sides;', // 3
  '}', // 4
  '', // 5
  'int geoScale(int v) { return v + 1; }', // 6
  '',
].join('\n');
const unitsUser = [
  'import units;', // 0
  'import geo;', // 1
  '', // 2
  'int Main() {', // 3
  '    geo.Shape t = new geo.Shape();', // 4
  '    int f = units.factor;', // 5
  '    int x = units.scale(2) + geo.geoScale(1);', // 6
  '    return x + f;', // 7
  '}', // 8
  '',
].join('\n');

// A module with a generic class, a plain class and a free function, and a
// root that calls a method of each class and the function.
const cells = [
  'module lib;', // 0
  '', // 1
  'class Cell<T> {', // 2
  '    T v;', // 3
  '    T Take() { return v; }', // 4
  '}', // 5
  '', // 6
  'class Plain {', // 7
  '    int Get() { return 1; }', // 8
  '}', // 9
  '', // 10
  'int helper(int a) { return a; }', // 11
  '',
].join('\n');
const cellsUser = [
  'import lib;', // 0
  '', // 1
  'int Main() {', // 2
  '    Cell<int> k = new Cell<int>();', // 3
  '    Plain p = new Plain();', // 4
  '    return k.Take() + p.Get() + helper(1);', // 5
  '}', // 6
  '',
].join('\n');

module.exports = {
  program,
  syntaxError,
  syntaxFixed,
  semanticError,
  moduleGood,
  moduleBroken,
  importer,
  runs,
  shapes,
  shapesUser,
  geo,
  geoUser,
  units,
  geoShapes,
  unitsUser,
  cells,
  cellsUser,
};
