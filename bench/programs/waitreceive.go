// Ten thousand goroutines that wait at once: Go twin of waitreceive.zelk,
// each waiting in a receive on a buffered channel that main fills once
// every receiver has started; their results come back on channels of one,
// awaited in order.
package main

import "fmt"

func take(started chan<- int, ch <-chan int, result chan<- int) {
	started <- 1
	result <- (<-ch)*3 + 1
}

func main() {
	n := 10000
	started := make(chan int, 16)
	ch := make(chan int, 16)
	ts := make([]chan int, 0)
	for i := 0; i < n; i++ {
		r := make(chan int, 1)
		ts = append(ts, r)
		go take(started, ch, r)
	}
	for i := 0; i < n; i++ {
		<-started
	}
	for i := 0; i < n; i++ {
		ch <- i
	}
	sum := 0
	for i := 0; i < n; i++ {
		sum += <-ts[i]
	}
	fmt.Println("receivers", n, "sum", sum)
}
