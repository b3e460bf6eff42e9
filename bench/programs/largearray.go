// Twin of largearray.zelk: a large array stored into all along among
// short-lived strings.
package main

import (
	"fmt"
	"strconv"
)

func main() {
	var s [100000]string
	churn := ""
	for i := 0; i < 100000; i++ {
		s[i] = strconv.Itoa(i) + "x"
		for k := 0; k < 3; k++ {
			churn = strconv.Itoa(i+k) + "garbage"
		}
	}
	total := 0
	for i := 0; i < 100000; i++ {
		total += len(s[i])
	}
	fmt.Println(s[0], s[99999], total, len(churn))
}
